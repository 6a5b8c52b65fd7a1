/*
 * Checks the 2D physics world through whole engine frames: trigger contacts, body motion, and how
 * bodies follow transforms and the object tree. Tests build a scene from players (dynamic bodies
 * with a solid circle) and items (trigger circles without a rigidbody), then advance it by frames
 * or by fixed steps. Probe components write the callbacks they receive into the fixture's Journal,
 * whose hook lets a test read or change the scene in the middle of delivery. Since a contact is
 * heard on both sides, one meeting of a player and an item normally leaves two entries.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/engine/Engine.h"
#include "platform/physics/CircleCollider2D.h"
#include "platform/physics/PhysicsWorld.h"
#include "platform/physics/Rigidbody2D.h"
#include "tests/support/CaseName.h"

using namespace engine;

namespace {
constexpr double kFrame = 1.0 / 60.0;
// 60 frames of 1/60 s cover 50 of these steps, so some frames run no step.
constexpr float kStep = static_cast<float>(Clock::kFixedStep);

// What the probes heard, shared by every object of a test; outlives the engine.
struct Journal {
    std::vector<std::string> entries; // "self<other" per delivered callback
    // Optional hook, called after the entry is recorded, so the entry stays even if the hook
    // throws.
    std::function<void(GameObject& self, Collider2D& other)> onEnter;
    // Matches a whole name on either side: "P<T" mentions both P and T. Having the "<" in the
    // search keeps A from matching an entry that begins with AB.
    bool mentions(const std::string& name) const {
        return std::any_of(entries.begin(), entries.end(), [&](const std::string& e) {
            return e.starts_with(name + "<") || e.ends_with("<" + name);
        });
    }
};

class Probe : public Component {
public:
    explicit Probe(Journal* j) : journal(j) {}
    Journal* journal;
    void OnTriggerEnter2D(Collider2D& other) override {
        journal->entries.push_back(gameObject().name() + "<" + other.gameObject().name());
        if (journal->onEnter) journal->onEnter(gameObject(), other);
    }
};

// Counts the physics steps as the components see them: FixedUpdate runs before each step.
struct StepCounter : Component {
    int steps = 0;
    void FixedUpdate() override { ++steps; }
};

struct PhysicsWorldTest : ::testing::Test {
    Journal journal;
    Engine e;
    Scene& scene = e.scene();

    void Frames(int n) {
        for (int i = 0; i < n; ++i)
            e.Frame(kFrame);
    }
    // Frames until n more physics steps have run (a 60 Hz frame holds at most one 50 Hz step).
    void Steps(int n) {
        // A frame may run no step at all, so steps are counted by the clock. With at most one step
        // a frame, the loop stops exactly at the target.
        const int64_t until = e.clock().fixedStepCount() + n;
        while (e.clock().fixedStepCount() < until)
            e.Frame(kFrame);
    }
    // A dynamic body without gravity carrying a solid circle, as the player is.
    GameObject& Player(Vector2 at, Vector2 velocity = {}) {
        auto& o = scene.CreateObject("P");
        o.transform().localPosition = at;
        auto& rb = o.AddComponent<Rigidbody2D>();
        rb.gravityScale = 0;
        rb.SetVelocity(velocity);
        // The same radius as an item's, so an unscaled player and item overlap once their centres
        // are less than 1 apart.
        o.AddComponent<CircleCollider2D>(0.5f);
        o.AddComponent<Probe>(&journal);
        return o;
    }
    // A trigger circle with no rigidbody, as items are.
    GameObject& Item(std::string name, Vector2 at, GameObject* parent = nullptr) {
        auto& o = scene.CreateObject(std::move(name), parent);
        o.transform().localPosition = at;
        o.AddComponent<CircleCollider2D>(0.5f).isTrigger = true;
        o.AddComponent<Probe>(&journal);
        return o;
    }
};
} // namespace

TEST_F(PhysicsWorldTest, ContactArrivesAfterTheStepWithTheMoveAlreadyWrittenBack) {
    // 0.2 units a step from -1.25: the circles first overlap after the second step, at -0.85.
    auto& p = Player({-1.25f, 0}, {10, 0});
    // Raised before each step, so it reads 2 when the contact of the second step is delivered.
    // After the first step the player is at -1.05, still more than 1 away.
    auto& counter = p.AddComponent<StepCounter>();
    Item("T", {0, 0});
    float xAtContact = 0;
    int stepsAtContact = 0;
    bool inFixedStep = false;
    journal.onEnter = [&](GameObject& self, Collider2D&) {
        if (&self != &p) return;
        xAtContact = p.transform().position().x;
        stepsAtContact = counter.steps;
        inFixedStep = e.clock().inFixedStep();
    };
    Frames(10);
    ASSERT_EQ(journal.entries.size(), 2u);
    EXPECT_EQ(stepsAtContact, 2);
    EXPECT_NEAR(xAtContact, -0.85f, 1e-4f);
    EXPECT_TRUE(inFixedStep);
}

namespace {
enum class Undo { DisableCollider, RemoveCollider, DestroyObject, DeactivateObject };
struct CancelCase {
    const char* name;
    Undo undo;
    bool samePair; // undo the trigger of the pair being delivered rather than the other one
    // The test puts two probes on each object, so a full contact makes 2 x 2 = 4 callbacks.
    // Undoing the other pair leaves the 4 of the current one. Undoing the current pair leaves its
    // first callback plus the 4 of the other pair, which makes 5.
    size_t delivered;
};
using casename::PrintTo;

void Apply(Undo undo, GameObject& target) {
    auto* c = target.GetComponent<CircleCollider2D>();
    switch (undo) {
    case Undo::DisableCollider:
        c->SetEnabled(false);
        break;
    case Undo::RemoveCollider:
        target.scene().Destroy(*c);
        break;
    case Undo::DestroyObject:
        target.scene().Destroy(target);
        break;
    case Undo::DeactivateObject:
        target.SetActive(false);
        break;
    }
}

class CancelledContact : public PhysicsWorldTest, public ::testing::WithParamInterface<CancelCase> {};
} // namespace

// Two triggers overlap the player from the start; the very first callback undoes one of them,
// either the other pair's (nothing of that pair arrives) or its own (the rest of the pair is dropped).
TEST_P(CancelledContact, ContactUndoneByAnEarlierCallbackOfTheSameStepIsNotDelivered) {
    const CancelCase& tc = GetParam();
    auto& p = Player({0, 0});
    auto& a = Item("A", {0.3f, 0});
    auto& b = Item("B", {-0.3f, 0});
    for (GameObject* o : {&p, &a, &b}) // a second listener on each object hears after the first
        o->AddComponent<Probe>(&journal);
    std::string undone; // by name: a destroyed object is gone after the frame
    journal.onEnter = [&](GameObject& self, Collider2D& other) {
        if (!undone.empty()) return;
        // The trigger of the pair being delivered, whichever side is hearing: A for both "P<A" and
        // "A<P". With samePair false the target is then B.
        GameObject& current = &self == &p ? other.gameObject() : self;
        GameObject& target = tc.samePair ? current : (&current == &a ? b : a);
        // Taken before Apply, which may destroy the target.
        undone = target.name();
        Apply(tc.undo, target);
    };
    Steps(1);
    ASSERT_FALSE(undone.empty());
    EXPECT_EQ(journal.entries.size(), tc.delivered);
    // In the same-pair cases the first callback has already named the target, so this holds only
    // for the other pair.
    if (!tc.samePair) {
        EXPECT_FALSE(journal.mentions(undone));
    }
    Steps(5);
    EXPECT_EQ(journal.entries.size(), tc.delivered) << "an undone contact must not come back later";
    EXPECT_EQ(e.errorCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(PhysicsWorld, CancelledContact,
                         ::testing::Values(CancelCase{"DisabledCollider", Undo::DisableCollider, false, 4},
                                           CancelCase{"RemovedCollider", Undo::RemoveCollider, false, 4},
                                           CancelCase{"DestroyedObject", Undo::DestroyObject, false, 4},
                                           CancelCase{"DeactivatedObject", Undo::DeactivateObject, false, 4},
                                           CancelCase{"DisabledMidPair", Undo::DisableCollider, true, 5},
                                           CancelCase{"RemovedMidPair", Undo::RemoveCollider, true, 5},
                                           CancelCase{"DestroyedMidPair", Undo::DestroyObject, true, 5},
                                           CancelCase{"DeactivatedMidPair", Undo::DeactivateObject, true, 5}),
                         casename::ByName{});

TEST_F(PhysicsWorldTest, TriggerContactBeginsOnceWhileOverlappingAndAgainAfterReentering) {
    auto& p = Player({0, 0});
    Item("T", {0.2f, 0});
    Frames(30);
    EXPECT_EQ(journal.entries.size(), 2u);
    EXPECT_TRUE(journal.mentions("P") && journal.mentions("T"));

    p.transform().localPosition = {5, 0}; // teleport out by code, then back in
    // 3 frames are 0.05 s and hold at least 2 steps, enough for the world to take over the new
    // position and end the overlap.
    Frames(3);
    // The position set by code must not be overwritten by the body's old one when a step writes
    // back.
    EXPECT_FLOAT_EQ(p.transform().position().x, 5);
    p.transform().localPosition = {0, 0};
    Frames(3);
    EXPECT_EQ(journal.entries.size(), 4u);
}

namespace {
struct MotionCase {
    const char* name;
    Rigidbody2D::BodyType type;
    float gravityScale;
    float fallsWith; // the gravity the body feels: 0 unless dynamic with a gravity scale
    bool moves;
};
class BodyMotion : public PhysicsWorldTest, public ::testing::WithParamInterface<MotionCase> {};
} // namespace

TEST_P(BodyMotion, BodyWithVelocityMovesInUnitsPerSecondAndItsTransformFollows) {
    const MotionCase& tc = GetParam();
    auto& o = scene.CreateObject("body");
    o.transform().localPosition = {1, 2, 3};
    auto& rb = o.AddComponent<Rigidbody2D>();
    rb.SetBodyType(tc.type);
    rb.gravityScale = tc.gravityScale;
    rb.SetVelocity({0, 7});
    o.AddComponent<CircleCollider2D>();
    Frames(60); // one simulated second
    const int n = static_cast<int>(e.clock().fixedStepCount());
    ASSERT_EQ(n, 50);
    const float t = n * kStep;
    // Step k moves the body by k times g times the squared step, and 1 + 2 + ... + 50 = 1275. At
    // half gravity g is -4.905, so the fall is 4.905 x 0.0004 x 1275 = 2.50. y then ends near 2 +
    // 7 - 2.50 = 6.50, with a velocity near 2.095.
    const float g = -9.81f * tc.fallsWith;
    // Semi-implicit Euler: velocity first, then position, once per step.
    const float y = tc.moves ? 2 + 7 * t + g * kStep * kStep * n * (n + 1) / 2 : 2;
    Vector3 at = o.transform().position();
    EXPECT_NEAR(at.y, y, 1e-3f);
    EXPECT_FLOAT_EQ(at.x, 1);
    EXPECT_FLOAT_EQ(at.z, 3) << "depth is not the physics world's business";
    // A static body reports velocity 0 although 7 was set.
    EXPECT_NEAR(rb.velocity().y, tc.moves ? 7 + g * t : 0, 1e-3f);
    EXPECT_EQ(rb.isKinematic(), tc.type == Rigidbody2D::BodyType::Kinematic);
}

INSTANTIATE_TEST_SUITE_P(
    PhysicsWorld, BodyMotion,
    ::testing::Values(MotionCase{"DynamicWithoutGravity", Rigidbody2D::BodyType::Dynamic, 0, 0, true},
                      MotionCase{"DynamicWithHalfGravity", Rigidbody2D::BodyType::Dynamic, 0.5f, 0.5f, true},
                      MotionCase{"KinematicIgnoresGravity", Rigidbody2D::BodyType::Kinematic, 1, 0, true},
                      MotionCase{"StaticStays", Rigidbody2D::BodyType::Static, 1, 0, false}),
    casename::ByName{});

TEST_F(PhysicsWorldTest, SetKinematicOffMakesTheBodyDynamicAgain) {
    auto& o = scene.CreateObject("body");
    auto& rb = o.AddComponent<Rigidbody2D>();
    rb.SetKinematic(true);
    Frames(30);
    EXPECT_FLOAT_EQ(o.transform().position().y, 0);
    rb.SetKinematic(false);
    Frames(30);
    EXPECT_EQ(rb.bodyType(), Rigidbody2D::BodyType::Dynamic);
    // At full gravity 25 steps make a fall of about 1.3, so 0.5 leaves a wide margin.
    EXPECT_LT(o.transform().position().y, -0.5f);
}

namespace {
class MovedTrigger : public PhysicsWorldTest, public ::testing::WithParamInterface<bool> {};
} // namespace

TEST_P(MovedTrigger, StaticTriggerMovedByItsTransformIsMetByADynamicBody) {
    const bool viaParent = GetParam();
    auto& p = Player({0, 0}); // at rest, long enough to have settled before the trigger arrives
    GameObject* carrier = viaParent ? &scene.CreateObject("carrier") : nullptr;
    if (carrier) carrier->transform().localPosition = {3.05f, 0};
    // Both variants start the trigger at x 3.05 in the world. Under the carrier its own
    // localPosition stays at 0, so physics has to notice the ancestor's move.
    auto& item = Item("T", viaParent ? Vector2{0, 0} : Vector2{3.05f, 0}, carrier);
    GameObject& moved = carrier ? *carrier : item;
    // 99 stands for no contact yet; the trigger starts at 3.05 and only moves left, so it cannot
    // get there.
    float xAtContact = 99;
    journal.onEnter = [&](GameObject& self, Collider2D&) {
        if (&self == &p) xAtContact = item.transform().position().x;
    };
    Frames(60);
    // After 21 moves the trigger is at 0.95, the first overlap. If that frame holds no step, one
    // more move takes it to 0.85 before the next one, and the bounds below accept both. 40 moves
    // would end at -0.95, so the loop ends even if no contact is reported.
    for (int i = 0; i < 40 && xAtContact == 99; ++i) {
        moved.transform().localPosition.x -= 0.1f;
        Frames(1);
    }
    EXPECT_LT(xAtContact, 1.0f) << "met before the circles overlapped";
    EXPECT_GT(xAtContact, 0.8f) << "met late"; // frames without a step let it move 0.2 between steps
    EXPECT_FLOAT_EQ(p.transform().position().x, 0) << "a trigger does not push";
}

INSTANTIATE_TEST_SUITE_P(PhysicsWorld, MovedTrigger, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ViaParent" : "Directly"; });

TEST_F(PhysicsWorldTest, ColliderOnAChildMovesWithTheAncestorsBody) {
    auto& p = Player({0, 0}, {10, 0});
    auto& hand = scene.CreateObject("Hand", &p);
    // The player's own circle passes 2 below T and would have to come within 1, so only the hand
    // can meet it, once x is past 3 - (0.25 + 0.5) = 2.25.
    hand.transform().localPosition = {0, 2};
    auto& handCollider = hand.AddComponent<CircleCollider2D>(0.25f);
    Item("T", {3, 2});
    std::string metBy;
    journal.onEnter = [&](GameObject& self, Collider2D& other) {
        // Hand has no Probe, so the meeting is read from T's side.
        if (self.name() == "T") metBy = other.gameObject().name();
    };
    Frames(30);
    EXPECT_EQ(metBy, "Hand");
    EXPECT_EQ(handCollider.attachedRigidbody(), p.GetComponent<Rigidbody2D>());
    EXPECT_EQ(e.physics().bodyCount(), 2u) << "the child collider shares the player's body";
}

namespace {
struct ScaleCase {
    const char* name;
    Vector3 scale;
    bool meets;
};
class ScaledRadius : public PhysicsWorldTest, public ::testing::WithParamInterface<ScaleCase> {};
} // namespace

TEST_P(ScaledRadius, CircleRadiusScalesWithTheLargerOfTheLossyScales) {
    const ScaleCase& tc = GetParam();
    Player({0, 0});
    auto& parent = scene.CreateObject("parent"); // the scale is inherited: the lossy one counts
    // The centres are 1.9 apart and the unscaled radii add up to 1. A scale of 3 makes the item's
    // radius 1.5 and the sum 2, so the circles overlap. The item sits at the parent's origin, so
    // scaling does not shift it.
    parent.transform().localPosition = {1.9f, 0};
    parent.transform().localScale = tc.scale;
    auto& item = Item("T", {0, 0}, &parent); // unscaled, 0.9 short of touching the player
    Frames(3);
    EXPECT_EQ(!journal.entries.empty(), tc.meets);
    // The sign is dropped, so -3 gives 1.5 as well, and z plays no part.
    EXPECT_FLOAT_EQ(item.GetComponent<CircleCollider2D>()->worldRadius(),
                    0.5f * std::max(std::fabs(tc.scale.x), std::fabs(tc.scale.y)));
}

INSTANTIATE_TEST_SUITE_P(PhysicsWorld, ScaledRadius,
                         ::testing::Values(ScaleCase{"Unscaled", {1, 1, 1}, false},
                                           ScaleCase{"TallerThanWide", {1, 3, 1}, true},
                                           ScaleCase{"WiderThanTall", {3, 1, 1}, true},
                                           ScaleCase{"Mirrored", {-3, 1, 1}, true}),
                         casename::ByName{});

TEST_F(PhysicsWorldTest, BodyOfAnInactiveObjectStandsStillUntilReactivated) {
    auto& p = Player({0, 0}, {0, 7});
    // 6 frames at 7 units a second lift the player to about 0.7, where it already overlaps a
    // trigger at 1. A step that still included the player would therefore be heard.
    Frames(6);
    auto& trigger = Item("T", {0, 1}); // right where the inactive player would be heading
    p.SetActive(false);
    const float y = p.transform().position().y;
    Frames(30);
    EXPECT_FLOAT_EQ(p.transform().position().y, y);
    EXPECT_TRUE(journal.entries.empty());
    trigger.transform().localPosition = {0, 10};
    p.SetActive(true);
    Frames(6);
    // The velocity set before deactivation still drives the body: 6 frames add about 0.7.
    EXPECT_GT(p.transform().position().y, y + 0.5f);
}

TEST_F(PhysicsWorldTest, ThrowingCallbackIsReportedAndDeliveryContinues) {
    Player({0, 0});
    Item("T", {0, 0});
    std::vector<std::string> wheres;
    e.trace().SetListener([&](const nlohmann::json& ev) {
        if (ev.value("k", "") == "error") wheres.push_back(ev.value("where", ""));
    });
    journal.onEnter = [](GameObject& self, Collider2D&) {
        if (self.name() == "P") throw std::runtime_error("boom");
    };
    Steps(1);
    // The listener refers to the local wheres, and the engine outlives this function, so it is
    // removed first.
    e.trace().SetListener({});
    EXPECT_EQ(e.errorCount(), 1);
    EXPECT_EQ(wheres, std::vector<std::string>{"OnTriggerEnter2D"});
    EXPECT_TRUE(journal.mentions("T")) << "the other side still hears of the contact";
}

TEST_F(PhysicsWorldTest, ColliderLeftByItsRigidbodyGetsAStaticBodyOfItsOwn) {
    auto& p = Player({0, 0}, {10, 0});
    Frames(3);
    scene.Destroy(*p.GetComponent<Rigidbody2D>());
    // One frame for the removal to take effect. x is read only afterwards, so movement from before
    // it does not count.
    Frames(1);
    const float x = p.transform().position().x;
    // Placed right on the collider, so distance cannot be why no contact comes.
    Item("T", {x, 0});
    Frames(10);
    EXPECT_FLOAT_EQ(p.transform().position().x, x);
    EXPECT_EQ(e.physics().bodyCount(), 2u);
    EXPECT_TRUE(journal.entries.empty()) << "two static bodies never meet";
}
