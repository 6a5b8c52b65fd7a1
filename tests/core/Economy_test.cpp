/*
 * Checks how a run's money is earned, priced, spent and banked by driving the game's own currency,
 * capacity, upgrade and player components in a small scene. The Economy fixture builds that scene
 * and, on request, puts a cloud record behind it. Without the cloud, the fixture or the test sets
 * the record by hand and results can be read straight after a call. With it, a purchase or a
 * banking call starts a write, and the test has to run frames until that write is through before
 * it reads the new record. The record is reached through a static pointer, so each test builds its
 * own fixture to start from known values.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/TestFiles.h"
#include "tests/support/TestWorld.h"
#include "app/DefaultConfig.h"
#include "backend/CloudSaveSystem.h"
#include "core/CapacityModel.h"
#include "core/CurrencyModel.h"
#include "core/GameManager.h"
#include "core/PlayerEngine.h"
#include "core/SoundManager.h"
#include "core/UIManager.h"
#include "core/UpgradeModel.h"
#include "platform/ui/Canvas.h"
#include "platform/physics/CircleCollider2D.h"
#include "providers/backend/EmbeddedBackend.h"
#include "platform/engine/Engine.h"
#include "platform/ui/GraphicRaycaster.h"

using namespace engine;

namespace {

constexpr int32_t kMaxPrice = std::numeric_limits<int32_t>::max();

// The starting currency counts only together with the cloud option; without it the constructor
// writes a plain record and ignores the number.
struct EconomyOptions {
    bool cloud = false;           // a real record store, so banking and purchases reach the record
    int32_t startingCurrency = 0; // what a new player's record starts with
};

// The managers the economy talks to, a pinata to feed, and an error panel on a touchable menu.
class Economy : public testworld::TestWorld {
public:
    // The order matters: the backend takes its configuration, with the starting currency patched
    // in, before the scene exists, and the cloud can start only once Build has created its
    // component. The trace is cleared last, so the sounds and transactions a test counts come from
    // its own actions and not from the set-up.
    explicit Economy(EconomyOptions eo = {}) : TestWorld("economy") {
        if (eo.cloud) {
            DocValue config = DocValue::parse(app::DefaultConfigText());
            config["TotalCurrency"] = eo.startingCurrency;
            InstallBackend(config);
        }
        Build(eo);
        if (eo.cloud) {
            StartCloud(*cloud, "economy-player");
            EXPECT_TRUE(RunUntil([] { return !CloudSaveSystem::inTransaction; }));
        } else {
            SetRecord(50, 5, 0);
        }
        trace.clear();
    }

    static const CloudSaveData& Record() { return *CloudSaveSystem::cloudSaveData; }

    // Waits on two flags because a purchase has its own: upgradeInProgress is raised by the press
    // itself, while inTransaction belongs to the save system. Banking leaves the first one alone,
    // so for it the second decides.
    bool RunUntilWritten() {
        return RunUntil([this] { return !CloudSaveSystem::inTransaction && !upgrade->upgradeInProgress; });
    }

    std::vector<nlohmann::json> Transactions() const { return OfKind("transaction"); }

    // What the pinata's contact handler meets when it reaches an item at depth y.
    void Catch(float y, bool rare = false) {
        // Calls the contact handler directly instead of letting physics find the overlap, so the
        // effect is there without running a frame. Tag and position are set first because the
        // handler is handed a finished item.
        GameObject& item = e().scene().CreateObject("Item");
        item.SetTag(rare ? "RareItem" : "Item");
        item.transform().SetPosition({0, y, 0});
        player->OnTriggerEnter2D(item.AddComponent<CircleCollider2D>());
    }

    // Filled in by Build and pointing at components that live on scene objects. The cloud pointer
    // stays null unless the cloud option is set.
    CurrencyModel* currency = nullptr;
    CapacityModel* capacity = nullptr;
    UpgradeModel* upgrade = nullptr;
    GameManager* gm = nullptr;
    PlayerEngine* player = nullptr;
    CloudSaveSystem* cloud = nullptr;

private:
    void Build(const EconomyOptions& eo) {
        Scene& s = e().scene();
        Scene::BuildBatch batch(s);
        GameObject& menu = s.CreateObject("Menu");
        menu.AddComponent<Canvas>();
        menu.AddComponent<GraphicRaycaster>();
        GameObject& error = s.CreateObject("Error");
        // Starts hidden, so finding it active later shows that a refused purchase opened it.
        error.SetActive(false);

        GameObject& managers = s.CreateObject("GameManager");
        gm = &managers.AddComponent<GameManager>();
        gm->menu = &menu;
        gm->error = &error;
        managers.AddComponent<UIManager>();
        managers.AddComponent<SoundManager>();
        currency = &managers.AddComponent<CurrencyModel>();
        capacity = &managers.AddComponent<CapacityModel>();
        upgrade = &managers.AddComponent<UpgradeModel>();
        // The price tests count on these two multipliers; a test that needs another value sets it
        // after construction.
        upgrade->SetLengthLevelMultiplier(1.2f);
        upgrade->SetSizeLevelMultiplier(1.2f);

        player = &s.CreateObject("Pinata").AddComponent<PlayerEngine>();
        if (eo.cloud) cloud = &s.CreateObject("SystemMaster").AddComponent<CloudSaveSystem>();
    }
};

} // namespace

// --- the run's earnings -------------------------------------------------------------------------

TEST(CurrencyModel, CatchIsWorthThirtyPlusTenPerWholeHundredOfDepthAndFiveTimesThatWhenRare) {
    struct Case {
        float y;
        bool rare;
        int32_t value;
    };
    // The value is 30 plus 10 for each full 100 below zero, times 5 when rare: -99.9 has no full
    // hundred and gives 30, -250 gives (30 + 20) * 5 = 250. Heights at or above zero earn the
    // base, so 40 with a rare item gives 150.
    const Case cases[] = {
        {-99.9f, false, 30}, {-100, false, 40}, {-250, true, 250}, {-120, true, 200},
        {-550, false, 80},   {0, false, 30},    {12, false, 30},   {40, true, 150},
    };
    Economy f;
    for (const Case& c : cases) {
        // Starting from 1000 instead of zero shows that a catch adds to the earnings and does not
        // replace them.
        f.currency->SetProtectedDuringCurrency(1000);
        f.Catch(c.y, c.rare);
        EXPECT_EQ(f.currency->ProtectedDuringCurrency(), 1000 + c.value)
            << "y = " << c.y << " rare " << c.rare;
    }
}

TEST(CapacityModel, CatchThatUsesTheLastUnitEndsTheAscentAndIsStillCredited) {
    // Size 1 is the edge case: the loop of earlier catches does not run at all, and the very first
    // catch has to end the ascent.
    for (int32_t size : {5, 1}) {
        Economy f;
        f.capacity->remainingCapacity = size;
        f.currency->SetProtectedDuringCurrency(0);
        f.player->fixedRisingStateActive = true;
        for (int32_t i = 1; i < size; ++i)
            f.Catch(-150);
        EXPECT_TRUE(f.player->fixedRisingStateActive) << "size " << size << ": ended before the last unit";
        f.Catch(-150);
        EXPECT_FALSE(f.player->fixedRisingStateActive) << "size " << size;
        EXPECT_EQ(f.capacity->remainingCapacity, 0);
        // Every catch at -150 is worth 40, the last one included, so size 5 must give 200; 160
        // would mean the final catch was lost.
        EXPECT_EQ(f.currency->ProtectedDuringCurrency(), 40 * size);
    }
}

// --- prices -------------------------------------------------------------------------------------

TEST(UpgradeModel, PricesRiseByTheMultiplierRoundedUpAtEveryStep) {
    Economy f;
    // Each price is the previous one times 1.2, rounded up: 121 * 1.2 = 145.2 gives 146. The first
    // step gives 121 and not 120 because 1.2f lies slightly above 1.2 and the float product lands
    // just over 120. In the last step 255 * 1.2f rounds to exactly 306 as a float, so nothing is
    // added. Doing this in double would give 307 there.
    const int32_t expected[] = {100, 121, 146, 176, 212, 255, 306};
    for (int32_t step = 0; step < 7; ++step) {
        // One price step is 10 levels of length but a single level of size, counted from 50 and 5,
        // so both columns climb through the same prices.
        Economy::SetRecord(50 + 10 * step, 5 + step, 0);
        auto [length, size] = f.upgrade->CalculatedUpgradeCosts();
        EXPECT_EQ(length, expected[step]) << "LengthLevel " << 50 + 10 * step;
        EXPECT_EQ(size, expected[step]) << "SizeLevel " << 5 + step;
    }
    // A depth between two steps counts the step it has started; levels below the base cost the base.
    Economy::SetRecord(55, 1, 0);
    // Length 55 is half a step past 50 and is charged as one whole step, 121. Size 1 lies below 5
    // and must not lower the price under 100.
    EXPECT_EQ(f.upgrade->CalculatedUpgradeCosts(), std::make_pair(121, 100));
    Economy::SetRecord(10, 0, 0);
    EXPECT_EQ(f.upgrade->CalculatedUpgradeCosts(), std::make_pair(100, 100));
}

TEST(UpgradeModel, MultiplierOfOneKeepsThePriceAtAHundred) {
    Economy f;
    f.upgrade->SetLengthLevelMultiplier(1.0f);
    f.upgrade->SetSizeLevelMultiplier(1.0f);
    // 495 length steps and 395 size steps: if rounding up added even one per step, the price would
    // be far from 100 here.
    Economy::SetRecord(5000, 400, 0);
    EXPECT_EQ(f.upgrade->CalculatedUpgradeCosts(), std::make_pair(100, 100));
}

TEST(UpgradeModel, PriceBeyondThirtyTwoBitsStaysAtTheLargestValue) {
    Economy f;
    // 195 size steps at 1.2 already go far past the 32-bit range, and the length level is the
    // largest its type can hold, so the price has to stop at the limit and not wrap to a negative
    // or small number.
    Economy::SetRecord(std::numeric_limits<int32_t>::max(), 200, 0);
    EXPECT_EQ(f.upgrade->CalculatedUpgradeCosts(), std::make_pair(kMaxPrice, kMaxPrice));
    // Size 7 is two steps above the base, and the first step alone gives about 1e32, which no
    // 32-bit integer can hold.
    f.upgrade->SetSizeLevelMultiplier(1e30f);
    Economy::SetRecord(50, 7, 0);
    EXPECT_EQ(f.upgrade->CalculatedUpgradeCosts().second, kMaxPrice);
}

// --- purchases ----------------------------------------------------------------------------------

TEST(UpgradeModel, ExactlyEqualFundsBuyTheUpgradeAndLeaveNothing) {
    struct Case {
        void (UpgradeModel::*buy)();
        int32_t lengthLevel, sizeLevel;
    };
    for (const Case& c :
         {Case{&UpgradeModel::BuyLengthUpgrade, 60, 5}, Case{&UpgradeModel::BuySizeUpgrade, 50, 6}}) {
        // A new fixture for each case, so the second purchase also starts from 100 coins and
        // levels 50 and 5. Both upgrades cost 100 at those levels.
        Economy f({.cloud = true, .startingCurrency = 100});
        (f.upgrade->*c.buy)();
        EXPECT_TRUE(f.upgrade->upgradeInProgress);
        // The sound answers the press; the record changes only once the write is through.
        ASSERT_EQ(f.Sounds("Upgrade"), 1);
        const nlohmann::json& sound = *f.LastSound();
        EXPECT_EQ(sound["rnd"], 1);
        EXPECT_FLOAT_EQ(sound["volume"].get<float>(), 0.7f);
        EXPECT_FLOAT_EQ(sound["pitch"].get<float>(), 1.5f);
        EXPECT_EQ(Economy::Record().TotalCurrency, 100);

        ASSERT_TRUE(f.RunUntilWritten());
        EXPECT_EQ(Economy::Record().TotalCurrency, 0);
        EXPECT_EQ(Economy::Record().LengthLevel, c.lengthLevel);
        EXPECT_EQ(Economy::Record().SizeLevel, c.sizeLevel);
        ASSERT_EQ(f.Transactions().size(), 1u);
        EXPECT_EQ(f.Transactions()[0]["outcome"], "ok");
        EXPECT_FALSE(f.gm->error->activeSelf());
    }
}

TEST(UpgradeModel, OneShortOfThePriceShowsTheErrorPanelAndWritesNothing) {
    for (auto buy : {&UpgradeModel::BuyLengthUpgrade, &UpgradeModel::BuySizeUpgrade}) {
        Economy f({.cloud = true, .startingCurrency = 99});
        (f.upgrade->*buy)();
        EXPECT_FALSE(f.upgrade->upgradeInProgress);
        EXPECT_TRUE(f.gm->error->activeSelf());
        EXPECT_EQ(f.Sounds("Error"), 1);
        EXPECT_EQ(f.Sounds("Upgrade"), 0);
        // Gives a write that should not have been started time to show up before its absence is
        // checked.
        f.RunFrames(30);
        EXPECT_TRUE(f.Transactions().empty());
        EXPECT_EQ(Economy::Record().TotalCurrency, 99);
        EXPECT_EQ(Economy::Record().LengthLevel, 50);
        EXPECT_EQ(Economy::Record().SizeLevel, 5);
    }
}

TEST(UpgradeModel, PressesWhileAPurchaseIsBeingWrittenAreIgnored) {
    Economy f({.cloud = true, .startingCurrency = 300});
    f.upgrade->BuyLengthUpgrade();
    // One frame on, the purchase is still being written, so the next two presses fall inside the
    // window in which they must be dropped.
    f.Frame();
    ASSERT_TRUE(f.upgrade->upgradeInProgress);
    f.upgrade->BuyLengthUpgrade();
    f.upgrade->BuySizeUpgrade();
    EXPECT_EQ(f.Sounds("Upgrade"), 1);
    ASSERT_TRUE(f.RunUntilWritten());
    f.RunFrames(10);
    EXPECT_EQ(f.Transactions().size(), 1u);
    EXPECT_EQ(Economy::Record().TotalCurrency, 200);
    EXPECT_EQ(Economy::Record().LengthLevel, 60);
    EXPECT_EQ(Economy::Record().SizeLevel, 5);

    // Once the write is through the next press is a purchase again.
    f.upgrade->BuySizeUpgrade();
    // Size is still at level 5 and costs 100, so 200 coins become 100. Length would now cost 121.
    ASSERT_TRUE(f.RunUntilWritten());
    EXPECT_EQ(Economy::Record().TotalCurrency, 100);
    EXPECT_EQ(Economy::Record().SizeLevel, 6);
}

// --- banking ------------------------------------------------------------------------------------

TEST(CurrencyModel, GameOverBanksTheRunOnceAndTheTripleTwiceMore) {
    Economy f({.cloud = true, .startingCurrency = 7});
    f.currency->SetProtectedDuringCurrency(120);
    f.currency->GameOverSaveDuringCoins();
    ASSERT_TRUE(f.RunUntilWritten());
    EXPECT_EQ(Economy::Record().TotalCurrency, 127);
    EXPECT_EQ(f.currency->ProtectedDuringCurrency(), 120) << "kept for the game-over display";

    // Tripling must add only the two shares not banked yet: the display goes from 120 to 360,
    // while the record gains 240 and goes from 127 to 367.
    f.currency->TripleAndSaveDuringCoins();
    EXPECT_EQ(f.currency->ProtectedDuringCurrency(), 360);
    ASSERT_TRUE(f.RunUntilWritten());
    EXPECT_EQ(Economy::Record().TotalCurrency, 367);
    EXPECT_EQ(Economy::Record().RvCount, 1);

    auto txns = f.Transactions();
    ASSERT_EQ(txns.size(), 2u);
    // The changes are increments, not new totals. They are compared as text because the JSON
    // library treats 120 and 120.0 as equal, while their dumps differ.
    EXPECT_EQ(txns[0]["changes"].dump(), nlohmann::json::parse(R"([["TotalCurrency",120]])").dump());
    EXPECT_EQ(txns[1]["changes"].dump(),
              nlohmann::json::parse(R"([["RvCount",1],["TotalCurrency",240]])").dump());
}
