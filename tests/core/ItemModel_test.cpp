/*
 * Runs the item spawner, the drifting and caught items, the level teardown and the effect registry
 * in a small simulated world, one frame at a time. The spawner tests follow a single path: a
 * record sets the shaft length, a probe object plays the climbing pinata, and the spawner
 * coroutine places rows ahead of it until the shaft is full or the probe goes inactive. Results
 * are read from two sources, the trace of engine events, which remembers objects already
 * destroyed, and the live scene, which shows what remains. Length has to be set before the spawner
 * starts, and the effect registry needs one frame before it can answer requests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/CloudSaveData.h"
#include "backend/CloudSaveSystem.h"
#include "core/CameraEngine.h"
#include "core/ItemEngine.h"
#include "core/ItemModel.h"
#include "core/LevelManager.h"
#include "core/PlayerEngine.h"
#include "core/SoundManager.h"
#include "gadgets/GoVFX.h"
#include "platform/engine/Engine.h"
#include "platform/physics/CircleCollider2D.h"
#include "platform/physics/Rigidbody2D.h"
#include "platform/render/Camera.h"
#include "platform/render/SpriteRenderer.h"
#include "tests/support/CaseName.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestWorld.h"

using namespace engine;

namespace {
constexpr double kFrame = 1.0 / 60.0;

// Tests compare looks by shared_ptr identity, never by pixels, so the shade only helps a person
// tell them apart.
std::shared_ptr<Sprite> Look(uint8_t shade) {
    return Sprite::Create(1, 1, {shade, shade, shade, 255});
}

// The name shows up in clone records and, with "(Clone)" added, as the object's name, while the
// tag is what scene searches use. Tests rely on both, so they have to stay in step.
Template Pickup(std::string name, std::string tag, std::shared_ptr<Sprite> look, bool drifts) {
    // The template keeps this builder after the function returns, so it captures by value.
    return Template(name, [tag, look, drifts](GameObject& root) {
        root.SetTag(tag);
        root.AddComponent<CircleCollider2D>(0.5f).isTrigger = true;
        root.AddComponent<SpriteRenderer>(look);
        // Obstacles go without ItemEngine, so they neither drift nor home onto the pinata.
        if (drifts) root.AddComponent<ItemEngine>();
    });
}

Template PinataTemplate() {
    return Template("Pinata", [](GameObject& root) {
        auto& pinata = root.AddComponent<PlayerEngine>();
        root.AddComponent<CircleCollider2D>(0.5f);
        // With gravity off, any change of height comes from the pinata's own movement, which the
        // catch test measures.
        root.AddComponent<Rigidbody2D>(Rigidbody2D::BodyType::Dynamic).gravityScale = 0;
        pinata.pinataObject = &root.scene().CreateObject("pinataObject", &root);
    });
}

struct Row {
    int64_t frame;
    std::string object;
    float y;
};

// The spawner with its three templates and four looks, the level that clears it, the camera and
// the effect registry.
struct Items : ::testing::Test, testworld::TestWorld {
    // The base classes and the member initializers below finish before this body runs, so Build
    // can already use the scene reference and the looks.
    Items() : TestWorld("items") { Build(); }
    Scene& scene = e().scene();
    std::shared_ptr<Sprite> itemLook = Look(10), rareLook = Look(20), obstacleLook = Look(30);
    // Order matters: looks unlock from the front of this list, so the tests expect a prefix of it.
    std::vector<std::shared_ptr<Sprite>> looks{Look(101), Look(102), Look(103), Look(104)};
    ItemModel* model = nullptr;
    LevelManager* level = nullptr;
    CameraEngine* cam = nullptr;

    void Build() {
        // Stays alive until Build returns, so it also spans the fields that are assigned after
        // each AddComponent call.
        Scene::BuildBatch batch(scene);
        GameObject& camObj = scene.CreateObject("Main Camera");
        camObj.SetTag("MainCamera");
        camObj.AddComponent<Camera>();
        cam = &camObj.AddComponent<CameraEngine>();

        GameObject& items = scene.CreateObject("Items");
        model = &items.AddComponent<ItemModel>();
        model->item = Pickup("Item", "Item", itemLook, true);
        model->rateItem = Pickup("RareItem", "RareItem", rareLook, true);
        model->obstacle = Pickup("Obstacle", "Obstacle", obstacleLook, false);
        model->allSprites = looks;
        level = &items.AddComponent<LevelManager>();
        level->playerTemplate = PinataTemplate();

        GameObject& fx = scene.CreateObject("Effects");
        // An empty builder is enough here, because the tests only count clones of this name in the
        // trace.
        fx.AddComponent<GoVFX>().vfxTemplates = {Template("VFX_ItemCollection", [](GameObject&) {})};
        fx.AddComponent<SoundManager>();
    }
    static void SetLength(int32_t length) { SetRecord(length, 0); }
    // Counts any routine on the model, so it means "still spawning" only while ItemSpawner is the
    // sole routine started there.
    bool Spawning() const { return model->routineCount() > 0; }
    void StartSpawner(GameObject& pinata) { (void)model->StartRoutine(model->ItemSpawner(&pinata)); }
    // Spawns a whole shaft for a stand-in pinata that climbs `step` units a frame from the bottom.
    void SpawnShaft(int32_t length, float step) {
        // The probe starts five units under the deepest row. With a reach of ten units and a
        // length of 50 it begins at -55 and sees up to -45, so the rows at -50 and -47 are due at
        // once. The climb goes on until the spawner has ended by itself.
        SetLength(length);
        GameObject& probe = scene.CreateObject("Probe");
        probe.transform().SetPosition({0, -static_cast<float>(length) - 5, 0});
        StartSpawner(probe);
        ASSERT_TRUE(FramesUntil([&] {
            probe.transform().SetPosition(probe.transform().position() + Vector3(0, step, 0));
            return !Spawning();
        }));
        // The rows near the surface stay in the scene for the caller to inspect; only the probe
        // goes.
        scene.Destroy(probe);
    }
    std::vector<Row> Rows() const {
        // Reads history, so rows the spawner has since removed still count; LiveRows gives the
        // ones that remain. The kind is tested first because other records may lack a "template"
        // key, and indexing a const json object with a missing key is undefined.
        std::vector<Row> rows;
        for (const auto& j : trace)
            if (j["k"] == "clone" &&
                (j["template"] == "Item" || j["template"] == "RareItem" || j["template"] == "Obstacle"))
                rows.push_back({j["f"].get<int64_t>(), j["object"].get<std::string>(), j["y"].get<float>()});
        return rows;
    }
    int Count(const std::string& kind, const std::string& field, const std::string& value) const {
        // A record without the field yields an empty string and does not match. Where the field
        // exists it must hold a string, since value() throws on a type mismatch.
        return static_cast<int>(std::count_if(trace.begin(), trace.end(), [&](const nlohmann::json& j) {
            return j["k"] == kind && j.value(field, std::string()) == value;
        }));
    }
    size_t LiveRows() const {
        size_t n = 0;
        for (const char* tag : {"Item", "RareItem", "Obstacle"})
            n += scene.FindGameObjectsWithTag(tag).size();
        return n;
    }
};

// ---- rows ----

struct ShaftCase {
    const char* name;
    int32_t length;
    float lowest, highest;
    // Equals length / 3 + 1 in whole numbers: 50 gives 16 + 1 = 17 rows ending at -50 + 48 = -2,
    // and 60 gives 21 rows ending exactly at 0.
    size_t rows;
};
using casename::PrintTo;

class ItemRows : public Items, public ::testing::WithParamInterface<ShaftCase> {};

TEST_P(ItemRows, FillEveryThirdUnitFromTheDepthUpToTheSurfaceOneAFrame) {
    const ShaftCase c = GetParam();
    SpawnShaft(c.length, 1);
    const std::vector<Row> rows = Rows();
    ASSERT_EQ(rows.size(), c.rows);
    // Exact comparison works because these heights are small whole numbers, which a float holds
    // without rounding.
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].y, c.lowest + 3.0f * static_cast<float>(i));
    EXPECT_EQ(rows.back().y, c.highest);
    for (size_t i = 1; i < rows.size(); ++i)
        EXPECT_LT(rows[i - 1].frame, rows[i].frame) << "at most one row a frame";
}

INSTANTIATE_TEST_SUITE_P(ItemModel, ItemRows,
                         ::testing::Values(ShaftCase{"TopRowBelowTheSurface", 50, -50, -2, 17},
                                           ShaftCase{"TopRowAtTheSurface", 60, -60, 0, 21}),
                         casename::ByName{});

TEST_F(Items, RowsAppearOnlyTenUnitsAheadAndOneAFrame) {
    SetLength(50);
    GameObject& probe = scene.CreateObject("Probe");
    probe.transform().SetPosition({0, -55, 0});
    StartSpawner(probe);
    RunFrames(30);
    std::vector<Row> rows = Rows();
    // From -55 the reach ends at -45, so -50 and -47 qualify and -44 does not, however many frames
    // pass.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].y, -50);
    EXPECT_EQ(rows[1].y, -47);

    // Everything is due at once: the rest still come one a frame.
    probe.transform().SetPosition({0, 0, 0});
    for (size_t expected = 3; expected <= 17; ++expected) {
        Frame();
        ASSERT_EQ(Rows().size(), expected);
    }
    RunFrames(5);
    EXPECT_EQ(Rows().size(), 17u);
    EXPECT_FALSE(Spawning());
}

// Rows are placed all the way up, 1001 of them, yet old ones must be removed on the way. A window
// of ten units ahead and twenty behind holds at most 11 rows spaced three apart, so the limit of
// 12 leaves one to spare.
TEST_F(Items, DeepShaftKeepsOnlyTheRowsNearThePinata) {
    SetLength(3000);
    GameObject& probe = scene.CreateObject("Probe");
    probe.transform().SetPosition({0, -3005, 0});
    StartSpawner(probe);
    size_t most = 0;
    ASSERT_TRUE(FramesUntil([&] {
        probe.transform().SetPosition(probe.transform().position() + Vector3(0, 1, 0));
        most = std::max(most, LiveRows());
        return !Spawning();
    }));
    EXPECT_EQ(Rows().size(), 1001u);
    EXPECT_LE(most, 12u) << "about ten units ahead and twenty behind, whatever the depth";
}

TEST_F(Items, SpawnerStopsWhenThePinataGoesAway) {
    SetLength(60);
    GameObject& probe = scene.CreateObject("Probe");
    probe.transform().SetPosition({0, -30, 0});
    StartSpawner(probe);
    // At -30 the reach ends at -20, so the 14 rows from -60 to -21 are due and 20 frames are
    // enough to place them.
    RunFrames(20);
    const size_t before = Rows().size();
    probe.SetActive(false);
    // Moving to the surface would make the remaining seven rows, -18 to 0, due. Only the inactive
    // probe can then explain that none appear.
    probe.transform().SetPosition({0, 0, 0});
    RunFrames(30);
    EXPECT_EQ(Rows().size(), before);
    EXPECT_FALSE(Spawning());
}

TEST_F(Items, WithoutEnemiesPlacesNoObstacleAndTheNextRunHasThemAgain) {
    model->withoutEnemies = true;
    // A climb of three units a frame matches the row spacing, so the spawner keeps pace at one row
    // a frame, and 201 rows give the obstacle check a large sample.
    SpawnShaft(600, 3);
    std::vector<Row> rows = Rows();
    ASSERT_EQ(rows.size(), 201u);
    EXPECT_TRUE(
        std::none_of(rows.begin(), rows.end(), [](const Row& r) { return r.object == "Obstacle(Clone)"; }));

    level->DestroyLevel();
    // Checked before the next frame, so the flag has to be reset by DestroyLevel itself.
    EXPECT_FALSE(model->withoutEnemies);
    Frame();
    // Rows reads the whole trace, so the first run's records must go before the second run is
    // judged.
    trace.clear();
    SpawnShaft(600, 3);
    rows = Rows();
    EXPECT_TRUE(
        std::any_of(rows.begin(), rows.end(), [](const Row& r) { return r.object == "Obstacle(Clone)"; }));
}

// ---- looks ----

struct LooksCase {
    const char* name;
    int32_t length;
    // One look for each full 25 levels, capped at the four in the list: 70 / 25 gives 2, 75 / 25
    // gives 3, and 100000 still gives 4.
    size_t unlocked;
};

class ItemLooks : public Items, public ::testing::WithParamInterface<LooksCase> {};

TEST_P(ItemLooks, OneMoreLookEveryTwentyFiveLevelsUpToTheWholeList) {
    const LooksCase c = GetParam();
    SetLength(c.length);
    GameObject& gone = scene.CreateObject("Probe");
    gone.SetActive(false);
    StartSpawner(gone); // builds the run's looks and ends at once
    std::set<std::shared_ptr<Sprite>> drawn;
    // With at most four looks to choose from, 300 draws make it practically certain that each
    // unlocked one turns up, so the sets can be compared for equality.
    for (int i = 0; i < 300; ++i)
        drawn.insert(model->DetermineItemSprite());
    if (c.unlocked == 0) {
        // With nothing unlocked each draw returns null, which tells the spawner to leave the
        // template's own look in place.
        EXPECT_EQ(drawn, (std::set<std::shared_ptr<Sprite>>{nullptr}));
    } else {
        EXPECT_EQ(drawn, std::set<std::shared_ptr<Sprite>>(looks.begin(), looks.begin() + c.unlocked));
    }
}

INSTANTIATE_TEST_SUITE_P(
    ItemModel, ItemLooks,
    ::testing::Values(LooksCase{"NoneBeforeTwentyFive", 10, 0}, LooksCase{"OneAtTwentyFive", 25, 1},
                      LooksCase{"TwoJustBeforeSeventyFive", 70, 2}, LooksCase{"ThreeAtSeventyFive", 75, 3},
                      LooksCase{"StillThreeAtEighty", 80, 3}, LooksCase{"AllFourAtAHundred", 100, 4},
                      LooksCase{"AllFourFarDeeper", 100000, 4}),
    casename::ByName{});

TEST_F(Items, OnlyOrdinaryItemCopiesGetARandomLook) {
    // A length of 100 unlocks all four looks. itemLook is not among them, so an ordinary item that
    // kept its template look would fail below.
    SpawnShaft(100, 1);
    std::map<std::string, int> seen;
    const std::set<std::shared_ptr<Sprite>> unlocked(looks.begin(), looks.end());
    for (const char* tag : {"Item", "RareItem", "Obstacle"})
        for (GameObject* obj : scene.FindGameObjectsWithTag(tag)) {
            const auto& sprite = obj->GetComponent<SpriteRenderer>()->sprite;
            ++seen[obj->name()];
            if (obj->name() == "Item(Clone)")
                EXPECT_TRUE(unlocked.contains(sprite));
            else
                EXPECT_EQ(sprite, obj->name() == "RareItem(Clone)" ? rareLook : obstacleLook);
        }
    EXPECT_GT(seen["Item(Clone)"], 0);
    EXPECT_GT(seen["RareItem(Clone)"] + seen["Obstacle(Clone)"], 0);
}

TEST_F(Items, WithNoLookUnlockedAnItemKeepsItsTemplateLook) {
    // Ten levels unlock nothing, and the shaft has just four rows, at -10, -7, -4 and -1. At least
    // one has to be an ordinary item for the check to mean anything.
    SpawnShaft(10, 1);
    const auto items = scene.FindGameObjectsWithTag("Item");
    ASSERT_FALSE(items.empty());
    for (GameObject* obj : items)
        EXPECT_EQ(obj->GetComponent<SpriteRenderer>()->sprite, itemLook);
}

// ---- drift ----

TEST_F(Items, ItemBeyondTheRightWallTurnsOnItsFirstFrame) {
    // 2.25 lies just past the wall at 2.2. The first frame still carries the item right and flips
    // its direction, so the second frame already brings it back.
    GameObject& item = scene.Instantiate(model->item, {2.25f, 0, 0});
    Frame();
    const float first = item.transform().position().x;
    EXPECT_GT(first, 2.25f) << "every item starts moving right";
    Frame();
    EXPECT_LT(item.transform().position().x, first);
}

TEST_F(Items, ItemsBounceBetweenTheWalls) {
    std::vector<GameObject*> items;
    for (float x : {-2.2f, -1.0f, 0.0f, 1.7f, 2.2f})
        items.push_back(&scene.Instantiate(model->item, {x, 0, 0}));
    // An item may overshoot a wall by one step before it turns. At 4.75 units a second that is
    // about 0.079 units, which puts the limit near 2.279.
    const float slack = 4.75f * static_cast<float>(kFrame) + 1e-4f; // one frame's travel at top speed
    std::vector<bool> leftWall(items.size()), rightWall(items.size());
    // Ten seconds of play. The item starting at -2.2 has the longest way, right across and back,
    // 8.8 units in all, so it needs an average speed of at least 0.88 units a second.
    for (int f = 0; f < 600; ++f) {
        Frame();
        for (size_t i = 0; i < items.size(); ++i) {
            const Vector3 p = items[i]->transform().position();
            ASSERT_LE(std::abs(p.x), 2.2f + slack);
            ASSERT_EQ(p.y, 0);
            // Written out in full because the element proxy of std::vector<bool> has no |=
            // operator.
            leftWall[i] = leftWall[i] || p.x <= -2.2f;
            rightWall[i] = rightWall[i] || p.x >= 2.2f;
        }
    }
    for (size_t i = 0; i < items.size(); ++i)
        EXPECT_TRUE(leftWall[i] && rightWall[i]) << "item " << i << " crosses the whole field";
}

// ---- the catch ----

TEST_F(Items, CaughtItemHomesOntoTheMovingPinataOnceAndEndsOnIt) {
    GameObject& pinata = scene.Instantiate(PinataTemplate(), {0, -20, 0});
    GameObject& item = scene.Instantiate(model->item, {0, -19.3f, 0});
    // The item is destroyed during the test, and this reference turns false then, where a plain
    // one would dangle.
    Weak<GameObject> itemRef(&item);
    auto* drift = item.GetComponent<ItemEngine>();
    Vector3 pinataAtTheEnd, itemAtTheEnd;
    // Both positions are taken at the moment of destruction, since the item cannot be asked
    // afterwards and the pinata keeps moving. Records are still appended to trace because Count
    // reads them from there.
    e().trace().SetListener([&](const nlohmann::json& j) {
        trace.push_back(j);
        if (j["k"] == "destroy" && j["object"] == "Item(Clone)") {
            pinataAtTheEnd = pinata.transform().position();
            itemAtTheEnd = {j["x"].get<float>(), j["y"].get<float>(), 0};
        }
    });
    Frame();
    pinata.GetComponent<PlayerEngine>()->TriggerAscend();
    ASSERT_TRUE(FramesUntil([&] { return drift->caught(); }, 10));
    const float pinataAtTheCatch = pinata.transform().position().y;
    const float itemAtTheCatch = -19.3f; // it drifts sideways only
    EXPECT_EQ(item.GetComponent<Collider2D>(), nullptr) << "its collider is gone";
    EXPECT_EQ(Count("sound_request", "key", "ItemCollection"), 1);
    EXPECT_EQ(Count("clone", "template", "VFX_ItemCollection"), 1);

    // Held and released, the pinata's collider comes back over the item: nothing is caught again.
    pinata.GetComponent<PlayerEngine>()->fixedRisingStateActive = false;
    Frame();
    pinata.GetComponent<PlayerEngine>()->fixedRisingStateActive = true;
    Frame();
    // A direct call covers the case where a second contact does get through: an item already
    // caught must ignore it.
    drift->EnterPinata();
    EXPECT_EQ(Count("sound_request", "key", "ItemCollection"), 1);
    EXPECT_EQ(Count("clone", "template", "VFX_ItemCollection"), 1);

    ASSERT_TRUE(FramesUntil(
        [&] {
            if (!itemRef) return true;
            // The pinata may be below or above the height of the catch, so the allowed range runs
            // between the two, whichever is higher.
            const float y = itemRef->transform().position().y, target = pinata.transform().position().y;
            EXPECT_GE(y, std::min(itemAtTheCatch, target) - 1e-4f) << "never past the pinata";
            EXPECT_LE(y, std::max(itemAtTheCatch, target) + 1e-4f) << "never past the pinata";
            return false;
        },
        60));
    EXPECT_GT(pinataAtTheEnd.y, pinataAtTheCatch) << "the pinata rose meanwhile";
    EXPECT_EQ(itemAtTheEnd.x, pinataAtTheEnd.x);
    EXPECT_EQ(itemAtTheEnd.y, pinataAtTheEnd.y);
    Frame();
    EXPECT_GT(pinata.transform().localScale.x, 1.0f) << "the pinata pulses";
}

// ---- the end of a run ----

TEST_F(Items, RemovingTheLevelClearsItemsPinataCameraAndTheRewardFlag) {
    SetLength(60);
    // Set beforehand so that the reset at the end of the run can be seen.
    model->withoutEnemies = true;
    level->CreateNewLevel();
    RunFrames(200);
    // These two checks prove there is something to clear; without them the empty results below
    // could pass on a level that never started.
    ASSERT_GT(LiveRows(), 0u);
    ASSERT_NE(PlayerEngine::Instance(), nullptr);
    level->DestroyLevel();
    Frame();
    for (const char* tag : {"Item", "RareItem", "Obstacle"})
        EXPECT_TRUE(scene.FindGameObjectsWithTag(tag).empty()) << tag;
    EXPECT_EQ(PlayerEngine::Instance(), nullptr);
    EXPECT_EQ(cam->transform().position(), Vector3(0, 0, -10));
    EXPECT_FALSE(model->withoutEnemies);
    // Thirty more frames would show new rows if the coroutine had outlived the level.
    const size_t rows = Rows().size();
    RunFrames(30);
    EXPECT_EQ(Rows().size(), rows) << "the spawner ended with the pinata";
}

// ---- effects ----

struct GoVFXRegistry : ::testing::Test, testworld::TestWorld {
    std::vector<std::string> warnings;
    GoVFX* vfx = nullptr;
    GoVFXRegistry() : TestWorld("effects") {
        // Attached before the registry component exists, so no warning it logs can be missed.
        e().trace().SetListener([this](const nlohmann::json& j) {
            if (j["k"] == "log" && j["level"] == "warning") warnings.push_back(j["text"]);
        });
        vfx = &e().scene().CreateObject("Effects").AddComponent<GoVFX>();
        // The two Spark templates differ only in the tag they set, which reveals which one was
        // registered.
        vfx->vfxTemplates = {Template("Spark", [](GameObject& o) { o.SetTag("First"); }),
                             Template("Puff", [](GameObject&) {}),
                             Template("Spark", [](GameObject& o) { o.SetTag("Second"); })};
    }
};

TEST_F(GoVFXRegistry, RequestBeforeTheRegistryIsFilledWarnsAndPlacesNothing) {
    // No frame has run yet, so even a listed name such as Puff is unknown.
    vfx->RequestVfx("Puff", {1, 2});
    EXPECT_EQ(warnings, (std::vector<std::string>{"VFX with key Puff is not registered."}));
    EXPECT_EQ(e().scene().Find("Puff(Clone)"), nullptr);
}

TEST_F(GoVFXRegistry, FirstOfTwoSameNamedEffectsWinsWithAWarning) {
    // The first frame fills the registry and logs the duplicate.
    e().Frame(kFrame);
    EXPECT_EQ(warnings,
              (std::vector<std::string>{"GoVFX: Spark was assigned twice, Registration was ignored."}));
    vfx->RequestVfx("Spark", {1.5f, -2});
    GameObject* spark = e().scene().Find("Spark(Clone)");
    ASSERT_NE(spark, nullptr);
    EXPECT_EQ(spark->tag(), "First");
    EXPECT_EQ(spark->parent(), nullptr);
    EXPECT_EQ(spark->transform().position(), Vector3(1.5f, -2, 0));
    EXPECT_EQ(spark->transform().rotation(), Quaternion::Identity());
}

TEST_F(GoVFXRegistry, UnknownKeyWarnsAndPlacesNothing) {
    e().Frame(kFrame);
    // Drops the duplicate Spark warning from the first frame, leaving only what the request
    // causes.
    warnings.clear();
    const size_t objects = e().scene().objectCount();
    vfx->RequestVfx("Glitter", {0, 0});
    EXPECT_EQ(warnings, (std::vector<std::string>{"VFX with key Glitter is not registered."}));
    // Comparing the object count catches a stray object under any name, which a search by name
    // would miss.
    EXPECT_EQ(e().scene().objectCount(), objects);
}

} // namespace
