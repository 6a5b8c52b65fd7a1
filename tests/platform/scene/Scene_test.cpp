/*
 * Steps a fresh engine through equal frames and checks what its scene did in them. The fixture
 * owns the engine and a journal; Recorder components write their lifecycle calls there and count
 * their per-frame calls, so a test builds objects, runs frames, then compares journal, counters or
 * scene queries. Start, updates and destruction need a frame to happen, while Awake and OnEnable
 * run as soon as an active object gets the component. The quaternion and random tests at the end
 * use no engine.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/engine/Engine.h"

using namespace engine;

namespace {
constexpr double kFrame = 1.0 / 60.0;

// Records its lifecycle calls into a shared journal.
class Recorder : public Component {
public:
    explicit Recorder(std::vector<std::string>* j, std::string id = "r") : journal(j), id(std::move(id)) {}
    std::vector<std::string>* journal;
    std::string id;
    int fixed = 0, updates = 0, lates = 0;
    void Note(const char* what) { journal->push_back(id + ":" + what); }
    void Awake() override { Note("Awake"); }
    void OnEnable() override { Note("OnEnable"); }
    void Start() override { Note("Start"); }
    void FixedUpdate() override { ++fixed; }
    void Update() override { ++updates; }
    void LateUpdate() override { ++lates; }
    void OnDisable() override { Note("OnDisable"); }
    void OnDestroy() override { Note("OnDestroy"); }
};

struct SceneTest : ::testing::Test {
    std::vector<std::string> journal; // outlives the engine, whose shutdown still writes to it
    Engine e;
    // Bound to e, so it must stay declared after it: members are initialised in declaration order.
    Scene& scene = e.scene();
    void Frames(int n) {
        for (int i = 0; i < n; ++i)
            e.Frame(kFrame);
    }
};
} // namespace

TEST_F(SceneTest, LifecycleRunsAwakeEnableStartThenDisableDestroy) {
    auto& obj = scene.CreateObject("a");
    auto& r = obj.AddComponent<Recorder>(&journal);
    EXPECT_EQ(journal, (std::vector<std::string>{"r:Awake", "r:OnEnable"}));
    Frames(1);
    EXPECT_EQ(journal.back(), "r:Start");
    EXPECT_EQ(r.updates, 1);
    EXPECT_EQ(r.lates, 1);
    // Destroy leaves the hooks to the next frame, which runs OnDisable and OnDestroy. Past that
    // frame r is gone, so the check reads the journal, whose strings are its own.
    scene.Destroy(obj);
    Frames(1);
    EXPECT_EQ(journal,
              (std::vector<std::string>{"r:Awake", "r:OnEnable", "r:Start", "r:OnDisable", "r:OnDestroy"}));
}

TEST_F(SceneTest, PhysicsRunsFiftyStepsPerSimulatedSecond) {
    auto& r = scene.CreateObject("a").AddComponent<Recorder>(&journal);
    Frames(60);
    // Sixty frames of 1/60 s make 1 s, or 50 steps of 0.02 s. The exact count means that rounding
    // in that sum may not lose or add a step.
    EXPECT_EQ(r.fixed, 50);
    EXPECT_EQ(e.clock().fixedStepCount(), 50);
    Frames(120);
    EXPECT_EQ(r.fixed, 150);
}

TEST_F(SceneTest, TimeScaleZeroFreezesPhysicsAndScaledClock) {
    auto& r = scene.CreateObject("a").AddComponent<Recorder>(&journal);
    Frames(6);
    int before = r.fixed;
    Time::SetTimeScale(0);
    Frames(60);
    EXPECT_EQ(r.fixed, before);
    // Six frames at normal scale give 0.1 s; the 60 frozen ones add to realtime alone, which
    // reaches 66 / 60 = 1.1 s.
    EXPECT_NEAR(e.clock().time(), 0.1, 1e-9);
    EXPECT_NEAR(e.clock().realtime(), 66 * kFrame, 1e-9);
}

TEST_F(SceneTest, DestructionIsDeferredToTheEndOfTheFrame) {
    auto& obj = scene.CreateObject("doomed");
    Weak<GameObject> weak(&obj);
    struct Killer : Component {
        GameObject* target = nullptr;
        bool sawAlive = false;
        void Update() override {
            gameObject().scene().Destroy(*target);
            sawAlive = target->name() == "doomed"; // still readable this frame
        }
    };
    auto& k = scene.CreateObject("killer").AddComponent<Killer>();
    k.target = &obj;
    Frames(1);
    EXPECT_TRUE(k.sawAlive);
    // The object is gone by now and obj dangles, so a weak handle and a search by name are asked
    // instead.
    EXPECT_FALSE(weak);
    EXPECT_EQ(scene.Find("doomed"), nullptr);
}

TEST_F(SceneTest, CopiesAreNamedAfterTheirTemplateWithClone) {
    // On an active object AddComponent would wake the Recorder at once, so the empty-journal check
    // inside the recipe shows that the copy is held back until the recipe is done.
    Template item("Item", [&](GameObject& root) {
        root.SetTag("Item");
        root.AddComponent<Recorder>(&journal, "item");
        scene.CreateObject("Child", &root);
        // Fields set by the recipe come before Awake.
        EXPECT_TRUE(journal.empty());
    });
    GameObject& copy = scene.Instantiate(item, {1, 2, 0});
    EXPECT_EQ(copy.name(), "Item(Clone)");
    EXPECT_EQ(copy.templateName(), "Item");
    EXPECT_EQ(copy.transform().position(), Vector3(1, 2, 0));
    EXPECT_EQ(copy.children().at(0)->name(), "Child");
    EXPECT_EQ(journal, (std::vector<std::string>{"item:Awake", "item:OnEnable"}));
}

TEST_F(SceneTest, TagSearchIgnoresInactiveObjects) {
    auto& a = scene.CreateObject("a");
    auto& b = scene.CreateObject("b");
    auto& parent = scene.CreateObject("parent");
    auto& c = scene.CreateObject("c", &parent);
    for (auto* o : {&a, &b, &c})
        o->SetTag("Item");
    b.SetActive(false);
    parent.SetActive(false);
    // b is off by its own flag and c through its parent, so a alone is found. Turning the parent
    // on brings back c but not b.
    EXPECT_EQ(scene.FindGameObjectsWithTag("Item"), std::vector<GameObject*>{&a});
    parent.SetActive(true);
    EXPECT_EQ(scene.FindGameObjectsWithTag("Item"), (std::vector<GameObject*>{&a, &c}));
}

TEST_F(SceneTest, DeactivatingAParentDisablesChildComponentsAndReactivatingEnablesThem) {
    auto& parent = scene.CreateObject("p");
    auto& child = scene.CreateObject("c", &parent);
    auto& r = child.AddComponent<Recorder>(&journal);
    Frames(1);
    parent.SetActive(false);
    EXPECT_FALSE(child.activeInHierarchy());
    EXPECT_TRUE(child.activeSelf());
    Frames(2);
    EXPECT_EQ(r.updates, 1);
    parent.SetActive(true);
    Frames(1);
    EXPECT_EQ(r.updates, 2);
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "r:OnEnable"), 2);
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "r:Start"), 1);
}

TEST_F(SceneTest, AnObjectCreatedInactiveAwakesWhenFirstActivated) {
    auto& obj = scene.CreateObject("late");
    // Has to precede AddComponent, which would otherwise run Awake immediately.
    obj.SetActive(false);
    obj.AddComponent<Recorder>(&journal);
    EXPECT_TRUE(journal.empty());
    obj.SetActive(true);
    EXPECT_EQ(journal, (std::vector<std::string>{"r:Awake", "r:OnEnable"}));
}

TEST_F(SceneTest, ChildTransformFollowsParent) {
    auto& parent = scene.CreateObject("p");
    parent.transform().localPosition = {1, 2, 0};
    parent.transform().localRotation = Quaternion::AngleAxisZ(90);
    auto& child = scene.CreateObject("c", &parent);
    child.transform().localPosition = {1, 0, 0};
    // Turning the local (1, 0) by 90 degrees gives (0, 1); adding the parent's (1, 2) gives (1,
    // 3).
    Vector3 p = child.transform().position();
    EXPECT_NEAR(p.x, 1, 1e-5);
    EXPECT_NEAR(p.y, 3, 1e-5);
    // SetPosition takes a world position, so the local one has to become (-2, 1) for the child to
    // land on the origin.
    child.transform().SetPosition({0, 0, 0});
    EXPECT_NEAR(child.transform().position().x, 0, 1e-5);
    EXPECT_NEAR(child.transform().position().y, 0, 1e-5);
}

TEST(Quaternion, SlerpTakesTheShortArcAndClampsT) {
    Quaternion a = Quaternion::AngleAxisZ(0), b = Quaternion::AngleAxisZ(-30);
    EXPECT_NEAR(Quaternion::Slerp(a, b, 0.5f).ZDegrees(), -15, 1e-4);
    EXPECT_NEAR(Quaternion::Slerp(a, b, 2.0f).ZDegrees(), -30, 1e-4);
    // From 170 to -170 the short way is 20 degrees through 180; the long way would have its middle
    // at 0.
    EXPECT_NEAR(Quaternion::Slerp(Quaternion::AngleAxisZ(170), Quaternion::AngleAxisZ(-170), 0.5f).ZDegrees(),
                180, 1e-3);
}

TEST(Random, FloatRangeStaysWithinBothBoundsAndIntRangeExcludesTheUpper) {
    Random r(7);
    int counts[3] = {0, 0, 0};
    for (int i = 0; i < 30000; ++i) {
        int v = r.Range(0, 3);
        ASSERT_GE(v, 0);
        ASSERT_LT(v, 3);
        ++counts[v];
        float f = r.Range(-1.0f, 1.0f);
        ASSERT_GE(f, -1.0f);
        ASSERT_LE(f, 1.0f);
    }
    // An even spread gives about 10000 per value; 9000 leaves slack, and the fixed seed makes the
    // outcome repeatable.
    for (int c : counts)
        EXPECT_GT(c, 9000);
    EXPECT_EQ(r.Range(5, 5), 5);
    EXPECT_EQ(r.Range(2.5f, 2.5f), 2.5f);
}

TEST(Random, TheSameSeedGivesTheSameDraws) {
    Random a(42), b(42);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(a.Range(0.0f, 1.0f), b.Range(0.0f, 1.0f));
}
