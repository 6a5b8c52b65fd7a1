/*
 * Runs the whole game with the built-in attribution provider and checks what reaches the player's
 * record, the kept event streams and the label on screen. A test starts a game on a temporary
 * directory, with settings that choose the network, the click id and the delay, and steps frames
 * until a condition holds. It then reads trace counts and opens the store on disk to see the
 * result. The directory outlives the game, so a test can drop one game and start another on the
 * same data. The key test at the end goes through the launcher instead and expects the start to be
 * refused.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "app/AdminCommands.h"
#include "app/Launcher.h"
#include "backend/CloudSaveSystem.h"
#include "platform/io/Prefs.h"
#include "platform/sdk/AdSdk.h"
#include "platform/ui/Text.h"
#include "providers/attribution/BuiltInAttribution.h"
#include "providers/backend/EmbeddedStore.h"
#include "providers/consent/TcString.h"
#include "services/AttributionLiveOps.h"
#include "tests/support/CaseName.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestGame.h"

using namespace engine;

namespace {

using Settings = std::map<std::string, std::string>;

class Attribution : public ::testing::Test {
protected:
    // A directory set by the test, or left by an earlier Start, is kept, so a second Start goes on
    // with the data already on disk. Only an empty dir gets a new one. The wait ends once the
    // service holds its attributionInstance, which tests use straight away.
    void Start(Settings settings = {}) {
        if (dir.empty()) dir = testfiles::MakeTempDir("attribution");
        // emplace adds the entry only when the caller gave none, so a test can still pass its own
        // ping.url.
        settings.emplace("ping.url", "");
        // The new game is built before the assignment destroys the old one. A test that starts
        // twice calls game.reset() first, or two games would share the directory for a moment.
        game = std::make_unique<testgame::TestGame>(
            testgame::TestGameDef{.dataPath = dir, .settings = settings});
        ASSERT_TRUE(game->RunUntil([] {
            return AttributionLiveOps::Instance() && AttributionLiveOps::Instance()->attributionInstance;
        }));
    }
    // Reads through a store of its own, so it sees what was written to disk and not what the game
    // holds in memory. A failed read and a missing document look alike to the caller: both give a
    // default DocValue.
    DocValue Record() {
        EmbeddedStore store(EmbeddedStore::DefaultPath(dir));
        auto r = store.Get("GameData/" + CloudSaveSystem::userId());
        return r.ok() && r.value.exists ? r.value.fields : DocValue();
    }
    // Waits for the backend's outstanding work first, because the list is read through a second
    // store that knows nothing of what is still queued.
    std::vector<StoredEvent> Kept(const char* stream) {
        game->e().backend()->WaitIdle();
        EmbeddedStore store(EmbeddedStore::DefaultPath(dir));
        return store.ListEvents(stream).value;
    }
    // Looks at the save data in memory, unlike Record, which reads the file.
    bool Stored() { return !CloudSaveSystem::cloudSaveData->AdNetwork.empty(); }
    // Takes the id from the provider's own file, which gives the record an expected value that did
    // not pass through the save data.
    std::string InstallId() {
        return nlohmann::json::parse(
            testfiles::ReadAll(dir + "/" + BuiltInAttribution::kIdFile))["advertisingId"];
    }

    std::string dir;
    std::unique_ptr<testgame::TestGame> game;
};

// The values are text because they go into the settings unchanged; the delay is in seconds.
struct StoreCase {
    const char* name;
    const char* clickId;
    const char* delay;
};
using casename::PrintTo;

class AttributedInstall : public Attribution, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(AttributedInstall, StoresTheNetworkTheIdAndTheClickOnce) {
    const StoreCase& c = GetParam();
    Start({{"attribution.ad_network", "housepromo"},
           {"attribution.click_id", c.clickId},
           {"attribution.delay", c.delay}});
    ASSERT_TRUE(game->RunUntil([&] { return Stored(); }, 3000));
    const DocValue r = Record();
    EXPECT_EQ(r["AdNetwork"], "housepromo");
    EXPECT_EQ(r["ClickId"], c.clickId); // none given: the empty text
    EXPECT_EQ(r["AdvertisementId"], InstallId());
    EXPECT_EQ(InstallId().size(), 36u);
    // Runs on after the first store so that a second one would show in the count.
    game->RunFrames(600);
    EXPECT_EQ(game->Count("attribution_store"), 1);
    // Answers before the network was known carried none; the polling went on until it came.
    const int requests = game->Count("attribution_request");
    // With delay 0 the first answer already names the network, so one request is enough. With
    // delay 7 the first two answers come without it and the third brings it, which makes 3, and
    // the extra frames above add no more.
    EXPECT_EQ(requests, std::string(c.delay) == "0" ? 1 : 3);
}

INSTANTIATE_TEST_SUITE_P(Rows, AttributedInstall,
                         ::testing::Values(StoreCase{"with_click", "abc", "0"},
                                           StoreCase{"no_click", "", "0"},
                                           StoreCase{"network_known_after_7s", "abc", "7"}),
                         casename::ByName{});

TEST_F(Attribution, AnOrganicInstallKeepsAskingAndStoresNothing) {
    Start({{"attribution.click_id", "abc"}});
    game->RunFrames(60 * 20);
    // A lower bound is enough here: what matters is that the asking goes on, where an install
    // whose first answer names a network asks once.
    EXPECT_GE(game->Count("attribution_request"), 5);
    EXPECT_EQ(game->Count("attribution_store"), 0);
    EXPECT_EQ(Record()["AdNetwork"], "");
    // The click id arrived with the answers, but nothing is written without a network.
    EXPECT_EQ(AttributionLiveOps::clickId(), "abc");
    EXPECT_EQ(Record()["ClickId"], "");
    // Every answer is the same: kept once.
    EXPECT_EQ(Kept(BuiltInAttribution::kDataStream).size(), 1u);
}

TEST_F(Attribution, ARecordThatNamesANetworkConnectsButAsksNothing) {
    Start({{"attribution.ad_network", "housepromo"}});
    ASSERT_TRUE(game->RunUntil([&] { return Stored(); }, 3000));
    game.reset();
    // Same directory, other network: if the stored record did not hold back the request, othernet
    // would come in with the answer and could replace housepromo.
    Start({{"attribution.ad_network", "othernet"}});
    game->RunFrames(600);
    auto* ops = AttributionLiveOps::Instance();
    ASSERT_TRUE(ops && ops->attributionInstance);
    EXPECT_FALSE(AttributionLiveOps::requestedOnce());
    EXPECT_EQ(game->Count("attribution_connect"), 1);
    EXPECT_EQ(game->Count("attribution_request"), 0);
    EXPECT_EQ(Record()["AdNetwork"], "housepromo");
}

TEST_F(Attribution, ASecondConnectReconnectsWithoutASecondFetch) {
    // The delay holds the network back, so the second connect below happens before anything has
    // been stored.
    Start({{"attribution.ad_network", "housepromo"}, {"attribution.delay", "5"}});
    auto* ops = AttributionLiveOps::Instance();
    AttributionSdk* first = ops->attributionInstance;
    ops->ConnectAttribution();
    EXPECT_EQ(ops->attributionInstance, first);
    EXPECT_EQ(game->Count("attribution_connect"), 2);
    ASSERT_TRUE(game->RunUntil([&] { return Stored(); }, 3000));
    game->RunFrames(400);
    EXPECT_EQ(game->Count("attribution_store"), 1);
    // One transaction in all, so no second write to the record hides behind the single store
    // entry.
    EXPECT_EQ(game->Count("transaction"), 1);
}

TEST_F(Attribution, ResumeReconnectsAndPauseDoesNot) {
    Start();
    // The start has already connected, so the test counts from here and not from zero.
    const int before = game->Count("attribution_connect");
    game->e().SetPaused(true);
    game->RunFrames(2);
    EXPECT_EQ(game->Count("attribution_connect"), before);
    game->e().SetPaused(false);
    game->RunFrames(2);
    EXPECT_EQ(game->Count("attribution_connect"), before + 1);
}

TEST_F(Attribution, ConsentWithoutPurposeOneReportsTheZeroId) {
    dir = testfiles::MakeTempDir("attribution");
    {
        // This engine only leaves the consent string in the directory's prefs. It ends with the
        // block, so the game started below is the sole user of the directory and finds the string
        // at launch.
        Engine e(EngineOptions{.dataPath = dir});
        TcString tc;
        // The bits count from zero: index 1 is purpose 2, and purpose 1 at index 0 stays off.
        tc.purposesConsent.set(1); // purpose 2 only
        e.prefs().SetString("IABTCF_TCString", tc.Encode());
        e.prefs().Save();
    }
    Start({{"attribution.ad_network", "housepromo"}});
    ASSERT_TRUE(game->RunUntil([&] { return Stored(); }, 3000));
    EXPECT_EQ(Record()["AdvertisementId"], BuiltInAttribution::kZeroId);
}

TEST_F(Attribution, TheLabelShowsTheDataOnlyWhenAskedFor) {
    Start({{"attribution.ad_network", "housepromo"}, {"attribution.show_label", "true"}});
    ASSERT_TRUE(game->RunUntil([&] { return Stored(); }, 3000));
    Text* label = game->Obj("Label_AttributionInfo")->GetComponent<Text>();
    // The lines stand in key order, and with no click id set there is no line for one.
    EXPECT_EQ(label->text(),
              "Attribution Info:\nKey: ad_network, Value: housepromo\nKey: advertising_id, Value: " +
                  InstallId() + "\nKey: status, Value: attributed\n");
    game.reset();
    // Clearing dir makes Start take a new directory. In the old one the record already names a
    // network, so no data would be asked for and an empty label would prove nothing.
    dir.clear();
    Start({{"attribution.ad_network", "housepromo"}});
    ASSERT_TRUE(game->RunUntil([&] { return Stored(); }, 3000));
    EXPECT_FALSE(game->Obj("Label_AttributionInfo")->activeSelf());
    EXPECT_EQ(game->Obj("Label_AttributionInfo")->GetComponent<Text>()->text(), "");
}

TEST_F(Attribution, ImpressionsAndAnswersAreKeptAndListedByTheOperator) {
    Start({{"attribution.ad_network", "housepromo"}});
    ASSERT_TRUE(game->RunUntil([&] { return Stored(); }, 3000));
    AdSdk::Current()->impressionDataReady.Raise(ImpressionData{R"({"adUnit":"banner","revenue":0.01})"});
    const auto impressions = Kept(BuiltInAttribution::kImpressionStream);
    ASSERT_FALSE(impressions.empty()); // the game's own banner may have been shown already
    EXPECT_EQ(impressions.back().data["impression"]["revenue"], 0.01);
    EXPECT_EQ(impressions.back().data["user"], CloudSaveSystem::userId());
    game.reset();

    std::ostringstream out, err;
    ASSERT_EQ(app::AdminCommands::Run({"events"}, dir, out, err), 0) << err.str();
    const auto list = nlohmann::json::parse(out.str());
    // The command lists both streams together: the impressions counted above plus the one
    // attribution answer.
    ASSERT_EQ(list.size(), impressions.size() + 1) << list.dump();
    std::vector<nlohmann::json> answers;
    for (auto& entry : list)
        if (entry["kind"] == "attribution_data") answers.push_back(entry);
    ASSERT_EQ(answers.size(), 1u) << list.dump();
    EXPECT_EQ(answers[0]["data"]["ad_network"], "housepromo");
    // The impression was raised after the answer had been stored, so it comes last.
    EXPECT_EQ(list.back()["kind"], "impression") << list.dump();
    EXPECT_EQ(list.back()["impression"]["revenue"], 0.01);
}

TEST(AttributionKey, AMalformedKeyIsRefusedAtLaunch) {
    const std::string home = testfiles::MakeTempDir("attribution-key");
    ::setenv("XDG_DATA_HOME", home.c_str(), 1); // nothing of the test's may land in the real data path
    ::testing::internal::CaptureStderr();
    // The letters of this key are lower case, which is enough to refuse it. The launch must end
    // with code 2, and the message must name both the setting and the expected form.
    const int code = app::Launch(
        {"--headless", "--frames", "2", "--set", "attribution.api_key=lowercasekey00000000000000000000"},
        app::BuildScene);
    const std::string said = ::testing::internal::GetCapturedStderr();
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(code, 2);
    EXPECT_NE(said.find("attribution.api_key"), std::string::npos) << said;
    EXPECT_NE(said.find("32 upper-case letters and digits"), std::string::npos) << said;
}

} // namespace
