// What the player sees when something happens, on the assembled game driven as a player drives it:
// a hit, a price out of reach, a purchase, an offer pressed with no video, a run that earned nothing,
// the consent screens reopened from the settings, and the update screen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "backend/CloudSaveSystem.h"
#include "core/CameraEngine.h"
#include "core/CurrencyModel.h"
#include "core/GameManager.h"
#include "core/ItemModel.h"
#include "core/PlayerEngine.h"
#include "core/UIManager.h"
#include "platform/engine/Engine.h"
#include "platform/io/Prefs.h"
#include "platform/scene/GameObject.h"
#include "platform/scene/Scene.h"
#include "platform/ui/Text.h"
#include "providers/ads/BuiltInAdNetwork.h"
#include "providers/consent/BuiltInConsent.h"
#include "services/CMPManager.h"
#include "tests/support/CaseName.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestGame.h"

using namespace engine;

namespace {

// TempDir is listed before TestGame because base classes are built in that order: path has to be
// set before the game is built on it, and the game is torn down before the directory object.
class Feedback : public ::testing::Test, protected testfiles::TempDir, public testgame::TestGame {
protected:
    explicit Feedback(std::map<std::string, std::string> settings = {})
        : TempDir("feedback"), TestGame(Def(path, std::move(settings))) {}
    // Static because it runs while the bases are still being built. The given map replaces the
    // settings that At returned instead of being merged into them.
    static testgame::TestGameDef Def(const std::string& dir, std::map<std::string, std::string> settings) {
        testgame::TestGameDef d = At(dir);
        d.settings = std::move(settings);
        return d;
    }

    // False while there is no PlayerEngine, so it can be polled before a run exists.
    bool Rising() { return PlayerEngine::Instance() && PlayerEngine::Instance()->fixedRisingStateActive; }
    // Returns void because the ASSERT macros leave the function they stand in with a plain return.
    void ToAscent() {
        AcceptConsentToMenu();
        Tap("Button_Start");
        ASSERT_TRUE(RunUntil([&] { return Visible("Button_CloseManual"); }));
        Tap("Button_CloseManual");
        ASSERT_TRUE(RunUntil([&] { return Rising(); }, 300));
    }
    // A spiky ball just above the rising pinata.
    Vector3 ObstacleAhead() {
        // The spot is read once and handed back, since the pinata keeps rising and the hit must be
        // compared with where the ball was spawned.
        const Vector3 at = PlayerEngine::Instance()->transform().position() + Vector3{0, 0.6f, 0};
        e().scene().Instantiate(ItemModel::Instance()->obstacle, at);
        return at;
    }
    // The amount is added to the balance, not set as the new total: the full disk test banks 100
    // on top of 1234 and finds 1334.
    void Bank(int coins) {
        (void)GameManager::Instance()->StartRoutine(
            CloudSaveSystem::Instance()->SafeModify(ChangeList{{"TotalCurrency", DocValue(coins)}}));
        // Waits for the save to end and for the menu to be pressable again, so a caller can read
        // prices or tap an upgrade straight away.
        ASSERT_TRUE(RunUntil([&] { return !CloudSaveSystem::inTransaction && Pressable("Button_Start"); }));
    }
    Text& Label(const char* name) { return *Obj(name)->GetComponent<Text>(); }
    BuiltInAdNetwork& Network() { return *e().scene().Find("AdNetwork")->GetComponent<BuiltInAdNetwork>(); }
    // Counts the logged clone events, not the objects in the scene, so a clone that has already
    // been destroyed still counts.
    size_t Clones(const std::string& tmpl) {
        size_t n = 0;
        for (auto& j : OfKind("clone"))
            n += j["template"] == tmpl;
        return n;
    }
};

TEST_F(Feedback, AHitBurstsWhereTheBallWasAndShakesTheViewBriefly) {
    ToAscent();
    const Vector3 ball = ObstacleAhead();
    // The wait ends on the frame the hit is logged, so the shake is still running when the loop
    // below starts to measure it.
    ASSERT_TRUE(RunUntil([&] { return Count("hit") == 1; }, 120));
    const auto hit = OfKind("hit")[0];
    EXPECT_NEAR(hit["x"].get<float>(), ball.x, 0.01f);
    EXPECT_NEAR(hit["y"].get<float>(), ball.y, 0.01f);
    ASSERT_EQ(Clones("VFX_Hit"), 1u);
    // Takes the latest clone event as the burst, which holds as long as nothing else is cloned
    // between the hit and this line.
    const auto burst = OfKind("clone").back();
    EXPECT_NEAR(burst["x"].get<float>(), ball.x, 0.01f);
    EXPECT_EQ(Count("shake"), 1);

    // The view leaves the centre line while it shakes, and comes back to it.
    GameObject& cam = *e().scene().Find("Main Camera");
    // Keeps the largest distance from x = 0 on either side. The two checks after the loop need a
    // visible shake that stays within the amplitude.
    float widest = 0;
    while (CameraEngine::Instance()->shaking()) {
        widest = std::max(widest, std::fabs(cam.transform().position().x));
        Frame();
    }
    EXPECT_GT(widest, 0.01f);
    EXPECT_LE(widest, CameraEngine::kHitShakeAmplitude);
    // One more frame lets the camera settle after shaking() turns false. The comparison that
    // follows is exact, so even a tiny offset left behind would fail.
    Frame();
    EXPECT_EQ(cam.transform().position().x, 0.0f);
    EXPECT_TRUE(RunUntil([&] { return !e().scene().Find("VFX_Hit(Clone)"); }, 60)) << "the burst goes";
    EXPECT_TRUE(Visible("Revive")) << "the offer is made as before";
}

TEST_F(Feedback, APriceOutOfReachIsDimmedAndItsButtonStillOpensTheErrorPanel) {
    AcceptConsentToMenu();
    // A new player has 0 coins and both upgrades cost 100.
    EXPECT_FLOAT_EQ(Label("Label_LengthCost").color.a, UIManager::kUnaffordableAlpha);
    EXPECT_FLOAT_EQ(Label("Label_SizeCost").color.a, UIManager::kUnaffordableAlpha);
    // Dimming is a hint and does not disable the button: the tap must still get through and open
    // the error panel.
    Tap("Button_UpgradeLength");
    EXPECT_TRUE(Visible("Error"));
    Tap("Button_CloseError");

    Bank(100); // exactly the price
    // Holding 100 against a cost of 100 counts as affordable, so a strict "more than" comparison
    // in the menu would fail here.
    EXPECT_FLOAT_EQ(Label("Label_LengthCost").color.a, 1.0f);
    EXPECT_FLOAT_EQ(Label("Label_SizeCost").color.a, 1.0f);
}

TEST_F(Feedback, APurchasePopsItsLevelLabelAndOnlyThatOne) {
    AcceptConsentToMenu();
    // 150 pays for one upgrade at 100 and leaves 50, so buying size must also dim the price of
    // length, which was not bought.
    Bank(150);
    EXPECT_EQ(Count("level_pop"), 0) << "filling the menu is no purchase";
    Tap("Button_UpgradeSize");
    ASSERT_TRUE(RunUntil([&] { return Count("level_pop") == 1; }));
    EXPECT_EQ(OfKind("level_pop")[0]["object"], "Label_SizeLevel");
    GameObject& level = *Obj("Label_SizeLevel");
    float biggest = 1;
    // Frame() sits in the loop's step, so the scale is sampled before each frame and the first
    // sample is the one at the moment of the event. Frames can step over the exact peak, hence the
    // tolerance of 0.05 below.
    for (int i = 0; i < 30; ++i, Frame())
        biggest = std::max(biggest, level.transform().localScale.x);
    EXPECT_NEAR(biggest, UIManager::kPopScale, 0.05f);
    EXPECT_FLOAT_EQ(level.transform().localScale.x, 1.0f) << "it comes back to its size";
    EXPECT_EQ(Label("Label_SizeLevel").text(), "6");
    // 50 coins left: both prices are out of reach now.
    EXPECT_FLOAT_EQ(Label("Label_LengthCost").color.a, UIManager::kUnaffordableAlpha);
}

TEST_F(Feedback, ARunThatEarnedNothingShowsTheMenuButtonAtOnceAndNoTripleVideo) {
    ToAscent();
    // A video is ready and the earnings are 0, so the missing triple button below can be put down
    // to the empty run and not to a lack of videos.
    ASSERT_TRUE(Network().IsRewardedVideoAvailable());
    ASSERT_EQ(CurrencyModel::Instance()->ProtectedDuringCurrency(), 0);
    PlayerEngine::Instance()->EndAscend();
    ASSERT_TRUE(RunUntil([&] { return Visible("GameOver"); }));
    // Checked with no frames run after the screen opens, which is what "at once" means here. Being
    // pressable comes later and is waited for separately.
    EXPECT_TRUE(Visible("Button_BackToMenu"));
    EXPECT_FALSE(Visible("Button_Triple"));
    ASSERT_TRUE(RunUntil([&] { return Pressable("Button_BackToMenu"); }, 120)) << "once the banking is saved";
    Tap("Button_BackToMenu");
    EXPECT_TRUE(Visible("Menu"));
    // Looks through the whole log of shown ads. Other formats are allowed, and an empty log passes
    // too.
    for (auto& j : OfKind("ad_show"))
        EXPECT_NE(j["format"], "rewarded_video");
}

// Videos that can be closed early, and a reload slow enough to press again, and see the notice go,
// before the next video is there.
class NoVideo : public Feedback, public ::testing::WithParamInterface<const char*> {
protected:
    // The figures depend on each other. A video of 5 can be closed from 0.5 on, well before it
    // pays. The next one takes 3 to load, longer than the 2 seconds the notice stays, so the
    // notice comes and goes while there is still no video. A latency under 2 would let a video
    // arrive in between.
    NoVideo()
        : Feedback(
              {{"ads.rewarded_close_delay", "0.5"}, {"ads.load_latency", "3"}, {"ads.video_length", "5"}}) {}
};

TEST_P(NoVideo, AnOfferPressedWithNoVideoReadySaysSoForAMoment) {
    const std::string offer = GetParam();
    ToAscent();
    ASSERT_TRUE(RunUntil([&] { return Network().IsRewardedVideoAvailable(); }, 400));
    std::string button, notice;
    if (offer == "Revive") {
        // The video loaded at consent is still there for the offer.
        ObstacleAhead();
        ASSERT_TRUE(RunUntil([&] { return Pressable("Button_Revive"); }, 120));
        button = "Button_Revive", notice = "Label_NoVideo";
    } else {
        // The triple offer needs earnings to multiply: with 0 the button stays hidden, as the test
        // of the empty run shows.
        CurrencyModel::Instance()->SetProtectedDuringCurrency(120);
        PlayerEngine::Instance()->EndAscend();
        ASSERT_TRUE(RunUntil([&] { return Pressable("Button_Triple"); }, 300));
        button = "Button_Triple", notice = "Label_GameOverNoVideo";
    }
    // The one video is watched for a moment and closed early: nothing paid, none left.
    Tap(button.c_str());
    // The close button appears after its delay, so pressing it sooner would not end the video.
    ASSERT_TRUE(RunUntil([&] { return Network().closeAvailable(); }, 120));
    Press("Ad_Close");
    ASSERT_FALSE(Network().IsRewardedVideoAvailable());
    // Closing a video early must not bring up the notice by itself; it belongs to the press that
    // finds no video.
    EXPECT_FALSE(Visible(notice.c_str()));

    Tap(button.c_str());
    EXPECT_TRUE(Visible(notice.c_str()));
    EXPECT_EQ(Label(notice.c_str()).text(), "No video right now");
    EXPECT_FALSE(Network().fullScreenShowing());
    EXPECT_EQ(Count("ad_reward_paid"), 0);
    // Read right after the tap, with no frames run in between, so the difference below is the time
    // the notice stayed up. The 0.1 allows for a few frames of rounding.
    const double shownAt = e().clock().realtime();
    ASSERT_TRUE(RunUntil([&] { return !Visible(notice.c_str()); }, 300));
    EXPECT_NEAR(e().clock().realtime() - shownAt, 2.0, 0.1);
}

// The parameter doubles as the test name's suffix, so a new offer must use letters, digits or
// underscores. Anything but "Revive" takes the triple branch.
INSTANTIATE_TEST_SUITE_P(Offers, NoVideo, ::testing::Values("Revive", "Triple"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(Feedback, ConsentOptionsGoBackToTheFirstScreenWithTheirSwitchesAsSet) {
    ASSERT_TRUE(RunUntil([&] { return Pressable("Consent_AcceptAll"); }));
    EXPECT_FALSE(Visible("Consent_Close")) << "the first answer cannot be skipped";
    Press("Consent_Manage");
    // Flips one switch and leaves by Back without saving. The ON read after reopening shows that
    // the choice outlives the change of screen.
    Press("Consent_Purpose_1");
    Press("Consent_Back");
    EXPECT_TRUE(Visible("Consent_Dialog"));
    EXPECT_FALSE(Visible("Consent_Options"));
    EXPECT_EQ(OfKind("consent_shown").back()["screen"], "dialog");
    Press("Consent_Manage");
    EXPECT_EQ(Label("Consent_Purpose_1_Label").text(), "ON");
    Press("Consent_Save");
    EXPECT_EQ(OfKind("consent_answer").back()["choice"], "custom");
}

TEST_F(Feedback, PrivacyChoicesReopenedFromTheSettingsCloseWithoutAnswerAndKeepTheStoredString) {
    AcceptConsentToMenu();
    // The string is stored some time after the menu appears, so it is waited for; reading it
    // sooner could take an empty value as the reference.
    ASSERT_TRUE(RunUntil([&] { return Count("tc_string_stored") == 1; }));
    const std::string stored = Prefs::Current().GetString(CMPManager::kTcStringKey);
    ASSERT_FALSE(stored.empty());
    // The whole file is kept as bytes, so a rewrite with any difference is noticed, not just a
    // changed answer.
    const auto state = testfiles::ReadAll(path + "/consent.json");

    Tap("Button_Settings");
    Tap("Button_PrivacyChoices");
    ASSERT_TRUE(RunUntil([&] { return Pressable("Consent_Close"); }, 10));
    Tap("Consent_Close");
    EXPECT_FALSE(Visible("Consent_UI"));
    EXPECT_EQ(OfKind("consent_closed").back()["screen"], "dialog");
    Tap("Button_DoNotSell");
    ASSERT_TRUE(RunUntil([&] { return Pressable("Consent_CCPAClose"); }, 10));
    Tap("Consent_CCPAClose");
    // Gives a late write time to happen before the stored values are compared.
    RunFrames(10);

    EXPECT_EQ(Prefs::Current().GetString(CMPManager::kTcStringKey), stored);
    EXPECT_EQ(Count("tc_string_stored"), 1);
    // The one answer is the one given on the way to the menu; neither close may add another.
    EXPECT_EQ(Count("consent_answer"), 1);
    EXPECT_EQ(testfiles::ReadAll(path + "/consent.json"), state);
    EXPECT_TRUE(Pressable("Button_CloseSettings")) << "back in the settings";
}

class UpdateScreen : public Feedback {
protected:
    UpdateScreen() : Feedback({{"store.page_url", "https://store.example/apps?id="}}) {}
};

TEST_F(UpdateScreen, SaysWhereToGetTheNewVersionWhenNoBrowserCanBeOpened) {
    GameManager::Instance()->RequestUserToUpdateApplication();
    EXPECT_NE(Label("Label_UpdateRequired").text().find("too old"), std::string::npos);
    EXPECT_FALSE(Visible("Label_UpdateWhere"));
    const std::string url = GameManager::Instance()->StorePageURL();
    // No program to open a browser with.
    const char* oldPath = std::getenv("PATH");
    // Copied into a string because the setenv below may invalidate the pointer getenv returned.
    const std::string saved = oldPath ? oldPath : "";
    ::setenv("PATH", path.c_str(), 1);
    ::unsetenv("PINATA_NO_OPEN_URL");
    // PATH points at the test's own directory just for this tap, and is put back before the ASSERT
    // that could end the test early.
    Tap("Button_Update");
    ::setenv("PATH", saved.c_str(), 1);
    ASSERT_TRUE(Visible("Label_UpdateWhere"));
    const std::string where = Label("Label_UpdateWhere").text();
    EXPECT_NE(where.find("No browser could be opened"), std::string::npos) << where;
    EXPECT_NE(where.find(url), std::string::npos) << where;
    // rfind with position 0 matches at the start alone, so this checks that the address begins
    // with the configured page.
    EXPECT_EQ(url.rfind("https://store.example/apps?id=", 0), 0u);
}

} // namespace
