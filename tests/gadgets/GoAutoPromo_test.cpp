// The promo screenshots of both twins, GoAutoPromo (started by the hub) and the game's own
// PromoAutoScreenshooter (started by itself): the folder on the desktop, the capture requests on
// game time and the files' names.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

#include "gadgets/GoAutoPromo.h"
#include "gadgets/PromoAutoScreenshooter.h"
#include "platform/scene/Scene.h"
#include "tests/support/CaseName.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestWorld.h"

using namespace engine;
using casename::PrintTo;
namespace fs = std::filesystem;

namespace {

constexpr std::time_t kNewYear2026 = 1767225600; // 2026-01-01 00:00:00 UTC

struct Twin {
    const char* name;
    bool own; // the game's PromoAutoScreenshooter, else the hub's GoAutoPromo
};

class PromoTest : public ::testing::TestWithParam<Twin>, public testworld::TestWorld {
protected:
    // The desktop path must be built before the variable that points to it, which the declaration
    // order of the members ensures. UTC keeps local file names the same on every machine.
    PromoTest()
        : TestWorld("goautopromo"), desktop(path + "/home/Desktop"), env("XDG_DESKTOP_DIR", desktop),
          tz("TZ", std::string("UTC")) {}

    // The twin of the row, started as it starts in a scene, `interval` seconds apart.
    void StartTwin(int32_t interval, std::function<std::time_t()> clock = {}) {
        GameObject& obj = e().scene().CreateObject("Promo");
        if (GetParam().own) {
            auto& shooter = obj.AddComponent<PromoAutoScreenshooter>();
            shooter.screenshotInterval = interval;
            shooter.wallClock = std::move(clock);
            // The interval and clock are set before this frame because this twin starts itself
            // during it.
            RunFrames(1);
        } else {
            auto& promo = obj.AddComponent<GoAutoPromo>();
            promo.screenshotInterval = interval;
            promo.wallClock = std::move(clock);
            RunFrames(1);
            // The hub's twin needs this explicit call, made after a first frame has run, as the
            // hub would do.
            promo.ActivateAutoPromo();
        }
    }
    std::string Folder() const { return desktop + "/AutoPromoScreenshots"; }

    std::string desktop;
    testenv::ScopedEnv env, tz;
};

TEST_P(PromoTest, TheFirstScreenshotComesOneIntervalAfterTheStartIntoANewFolderOnTheDesktop) {
    StartTwin(5);
    EXPECT_TRUE(fs::is_directory(Folder())) << "made with its missing parents";
    // Read after the twin has started, so the difference below measures the interval alone. The
    // tolerance of one and a half frames is 0.025 s.
    const double started = e().clock().time();
    ASSERT_TRUE(RunUntil([&] { return Count("capture") > 0; }, 400));
    EXPECT_NEAR(e().clock().time() - started, 5, 1.5 / 60);
    const std::string shot = OfKind("capture")[0]["path"];
    EXPECT_EQ(fs::path(shot).parent_path().string(), Folder());
    EXPECT_EQ(fs::path(shot).filename().string().rfind("Screenshot_", 0), 0u);
    EXPECT_EQ(fs::path(shot).extension().string(), ".png");
    // Another 300 frames are 5 s of game time, enough for exactly one more capture.
    RunFrames(5 * 60);
    EXPECT_EQ(Count("capture"), 2);
}

TEST_P(PromoTest, NoScreenshotsWhileTheTimeScaleIsZeroUntilTimeRunsAgain) {
    StartTwin(1);
    Time::SetTimeScale(0);
    // Five seconds of frames would give several captures at a one-second interval if the wait
    // followed real time.
    RunFrames(5 * 60);
    EXPECT_EQ(Count("capture"), 0);
    Time::SetTimeScale(1);
    // One second is 60 frames; the extra one leaves room for rounding without reaching a second
    // interval.
    RunFrames(61);
    EXPECT_EQ(Count("capture"), 1);
}

TEST_P(PromoTest, TwoScreenshotsInTheSameSecondGetTheSameName) {
    // The frozen wall clock affects names only: captures still come on game time, so two intervals
    // produce two requests with one path, ending in 000007.
    StartTwin(1, [] { return kNewYear2026 + 7; });
    RunFrames(2 * 60 + 1);
    ASSERT_EQ(Count("capture"), 2);
    EXPECT_EQ(OfKind("capture")[0]["path"], OfKind("capture")[1]["path"]);
    EXPECT_EQ(OfKind("capture")[1]["path"], Folder() + "/Screenshot_20260101_000007.png");
}

TEST_P(PromoTest, AnExistingFolderIsUsedAsItIsAndItsFilesRemain) {
    // Made before the twin starts, so its start meets a folder that already holds a file.
    fs::create_directories(Folder());
    testfiles::WriteRaw(Folder() + "/Screenshot_20250101_120000.png", "earlier");
    StartTwin(1);
    RunFrames(61);
    EXPECT_EQ(Count("capture"), 1);
    EXPECT_EQ(testfiles::ReadAll(Folder() + "/Screenshot_20250101_120000.png"), "earlier");
}

TEST_P(PromoTest, OnlyTheGamesOwnScreenshooterWritesALinePerScreenshot) {
    StartTwin(1);
    RunFrames(61);
    ASSERT_EQ(Count("capture"), 1);
    const std::string line =
        "Screenshot taken and saved to: " + OfKind("capture")[0]["path"].get<std::string>();
    // The row's flag is also the expected result: the game's own twin must log the full line at
    // info level, and the hub's twin must not.
    EXPECT_EQ(Logged(line, "info"), GetParam().own);
    // The shorter text without a level also catches a differently worded line from the hub's twin.
    EXPECT_EQ(Logged("Screenshot taken"), GetParam().own);
}

INSTANTIATE_TEST_SUITE_P(Twins, PromoTest,
                         ::testing::Values(Twin{"GoAutoPromo", false}, Twin{"PromoAutoScreenshooter", true}),
                         casename::ByName{});

TEST(GoAutoPromo, NamesAreTheLocalDateAndTimeToTheSecond) {
    testenv::ScopedEnv tz("TZ", std::string("UTC"));
    // 13 h, 4 min and 9 s after midnight give 130409.
    EXPECT_EQ(GoAutoPromo::FileName(kNewYear2026 + 13 * 3600 + 4 * 60 + 9), "Screenshot_20260101_130409.png");
    // POSIX offsets count westwards as positive, so "UTC-2" lies two hours east of UTC. 23:00 on
    // the 1st becomes 01:00 on the 2nd, which shows that the date is local too.
    testenv::ScopedEnv east("TZ", std::string("UTC-2"));
    EXPECT_EQ(GoAutoPromo::FileName(kNewYear2026 + 23 * 3600), "Screenshot_20260102_010000.png");
}

// The hub's twin waits for the hub: present in a scene, it takes no screenshot by itself.
TEST(GoAutoPromo, TakesNoScreenshotUntilActivated) {
    testworld::TestWorld w("goautopromo");
    w.e().scene().CreateObject("Promo").AddComponent<GoAutoPromo>();
    w.RunFrames(3 * 60);
    EXPECT_EQ(w.Count("capture"), 0);
}

} // namespace
