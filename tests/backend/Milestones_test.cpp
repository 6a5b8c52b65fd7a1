/*
 * Follows the milestone events that go out when a player's LengthLevel reaches a threshold, and
 * what happens when they cannot be delivered. The fixture runs a whole game on an embedded store,
 * brings the record to level 90 and writes thresholds 100 and 200 with both flags unset. Each test
 * changes the level through SafeModify, then reads the store and the game's trace. The tests swap
 * the shared attributionInstance pointer to stand for an absent or refusing service. A flag in
 * IsEventOnce turns true only once its event has been accepted, so a held event goes out with a
 * later change.
 */
#include <gtest/gtest.h>

#include "backend/CloudSaveSystem.h"
#include "core/GameManager.h"
#include "platform/scene/GameObject.h"
#include "platform/sdk/AttributionSdk.h"
#include "providers/backend/EmbeddedStore.h"
#include "services/AntiTamperGuard.h"
#include "services/AttributionLiveOps.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestGame.h"

using namespace engine;

namespace {

// An attribution service that refuses every event, as one whose storage failed would.
class RefusingAttribution : public AttributionSdk {
public:
    RefusingAttribution() : AttributionSdk("REFUSINGATTRIBUTIONSERVICE000001") {}
    void Connect() override {}
    void GetAttributionData(std::function<void(const AttributionData*)>) override {}
    bool SendEvent(const std::string&) override { return false; }

protected:
    void ReceiveImpression(const ImpressionData&) override {}
};

class Milestones : public ::testing::Test {
protected:
    void SetUp() override {
        dir = testfiles::MakeTempDir("milestones");
        game = std::make_unique<testgame::TestGame>(
            testgame::TestGameDef{.dataPath = dir, .settings = {{"ping.url", ""}}});
        // The tests replace this pointer and put it back, so setup has to wait until the game has
        // filled it in.
        ASSERT_TRUE(game->RunUntil([] {
            return AttributionLiveOps::Instance() && AttributionLiveOps::Instance()->attributionInstance;
        }));
        // The stored record: Length 90 with thresholds 100 and 200 not yet reached.
        Modify({{"LengthLevel", 90 - CloudSaveSystem::cloudSaveData->LengthLevel}});
        DocValue doc = Record();
        doc["Event"] = DocValue::parse("[100, 200]");
        doc["IsEventOnce"] = DocValue::parse("[false, false]");
        EmbeddedStore store(EmbeddedStore::DefaultPath(dir));
        // Sealed as the game seals its own writes, so the guard does not take it for an outside edit.
        ASSERT_TRUE(store.Set(Path(), AntiTamperGuard::Sealed(doc, dir), false).ok());
    }
    static std::string Path() { return "GameData/" + CloudSaveSystem::userId(); }
    DocValue Record() {
        EmbeddedStore store(EmbeddedStore::DefaultPath(dir));
        return store.Get(Path()).value.fields;
    }
    void Modify(ChangeList mods) {
        // Taken before the routine starts, because the loop below waits for one transaction more
        // than this. Taken later, it might already include the new one and the wait would run out.
        const int before = game->Count("transaction");
        GameObject* gm = game->e().scene().Find("GameManager");
        (void)gm->GetComponent<GameManager>()->StartRoutine(
            CloudSaveSystem::Instance()->SafeModify(std::move(mods)));
        ASSERT_TRUE(game->RunUntil([&] { return game->Count("transaction") > before; }));
    }
    std::vector<std::string> Sent() {
        std::vector<std::string> names;
        for (auto& j : game->OfKind("attribution_event"))
            names.push_back(j["name"]);
        return names;
    }

    std::string dir;
    std::unique_ptr<testgame::TestGame> game;
};

TEST_F(Milestones, AnEventWithNoAttributionToTakeItStaysUnsentUntilTheNextChange) {
    AttributionSdk* connected = AttributionLiveOps::Instance()->attributionInstance;
    AttributionLiveOps::Instance()->attributionInstance = nullptr;
    Modify({{"LengthLevel", 10}});
    EXPECT_EQ(Record()["LengthLevel"], 100); // the change itself is kept
    EXPECT_EQ(Record()["IsEventOnce"], DocValue::parse("[false, false]"));
    // Only threshold 100 is reached by 90 + 10, so a single event is held.
    EXPECT_EQ(game->Count("milestone_held"), 1);
    EXPECT_TRUE(Sent().empty());

    AttributionLiveOps::Instance()->attributionInstance = connected;
    Modify({{"LengthLevel", 10}});
    EXPECT_EQ(Record()["IsEventOnce"], DocValue::parse("[true, false]"));
    EXPECT_EQ(Sent(), std::vector<std::string>{"wk_Player_Reached_100_lengthlevel"});
    // The level rises to 120, still above the first threshold, but its flag is already set and
    // nothing more is sent.
    Modify({{"LengthLevel", 10}});
    EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(Milestones, AMarkedPlayersMilestoneGoesOutInTheGuardsForm) {
    AntiTamperGuard::Instance()->enabled = true;
    DocValue doc = Record();
    doc["GuardianDetected"] = true;
    EmbeddedStore store(EmbeddedStore::DefaultPath(dir));
    // The guard is switched on in this test, so the edited record is sealed again before it is
    // stored. The change below then brings the level to 100, and the event name carries Guardian
    // in place of Player.
    ASSERT_TRUE(store.Set(Path(), AntiTamperGuard::Sealed(doc, dir), false).ok());
    Modify({{"LengthLevel", 10}});
    EXPECT_EQ(Sent(), std::vector<std::string>{"wk_Guardian_Reached_100_lengthlevel"});
    EXPECT_EQ(Record()["IsEventOnce"], DocValue::parse("[true, false]"));
}

TEST_F(Milestones, AnEventTheServiceRefusesStaysUnsent) {
    AttributionSdk* connected = AttributionLiveOps::Instance()->attributionInstance;
    RefusingAttribution refusing;
    AttributionLiveOps::Instance()->attributionInstance = &refusing;
    // 90 + 110 is 200, which reaches both thresholds in one change, so two events are held.
    Modify({{"LengthLevel", 110}});
    EXPECT_EQ(Record()["IsEventOnce"], DocValue::parse("[false, false]"));
    EXPECT_EQ(game->Count("milestone_held"), 2);

    // Put back before the local refusing object goes out of scope, as the game would otherwise
    // keep a dangling pointer. The next change sends both held events, the lower threshold first.
    AttributionLiveOps::Instance()->attributionInstance = connected;
    Modify({{"LengthLevel", 10}});
    EXPECT_EQ(Record()["IsEventOnce"], DocValue::parse("[true, true]"));
    EXPECT_EQ(Sent(), (std::vector<std::string>{"wk_Player_Reached_100_lengthlevel",
                                                "wk_Player_Reached_200_lengthlevel"}));
}

} // namespace
