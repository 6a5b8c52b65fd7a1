// The toolkit hub: its two flags at start and the one-call operations it forwards to its parts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "gadgets/GoAutoPromo.h"
#include "gadgets/GoGadget.h"
#include "gadgets/GoRotate.h"
#include "gadgets/GoSpriteGhost.h"
#include "gadgets/GoTextFileDebug.h"
#include "platform/render/SpriteRenderer.h"
#include "platform/scene/Scene.h"
#include "platform/sprite/Painter.h"
#include "tests/support/CaseName.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestWorld.h"

using namespace engine;
using casename::PrintTo;
namespace fs = std::filesystem;

namespace {

class Hub : public testworld::TestWorld {
public:
    // The desktop variable is redirected before any component exists, so the promo folder lands
    // inside the test's own directory. The parts are added to the hub's object ahead of the hub
    // itself.
    Hub(bool autoPromotion, bool textFileDebug)
        : TestWorld("gogadget"), desktopDir(path + "/Desktop"), desktop("XDG_DESKTOP_DIR", desktopDir) {
        GameObject& obj = e().scene().CreateObject("GoGadget");
        rotate = &obj.AddComponent<GoRotate>();
        ghosts = &obj.AddComponent<GoSpriteGhost>();
        promo = &obj.AddComponent<GoAutoPromo>();
        log = &obj.AddComponent<GoTextFileDebug>();
        hub = &obj.AddComponent<GoGadget>(autoPromotion, textFileDebug);
    }
    std::string desktopDir;
    testenv::ScopedEnv desktop;
    // Borrowed pointers into the scene: once a test destroys the hub's object they must not be
    // used again.
    GoRotate* rotate;
    GoSpriteGhost* ghosts;
    GoAutoPromo* promo;
    GoTextFileDebug* log;
    GoGadget* hub;
};

struct FlagRow {
    const char* name;
    bool autoPromotion, textFileDebug;
};

class GoGadgetFlags : public ::testing::TestWithParam<FlagRow> {};

TEST_P(GoGadgetFlags, EachFlagSwitchesItsToolOnWhenTheHubFirstRuns) {
    const FlagRow& row = GetParam();
    Hub h(row.autoPromotion, row.textFileDebug);
    // The instance is available as soon as the component has been added, before any frame; the
    // flags take effect in the first frame.
    EXPECT_EQ(GoGadget::Instance(), h.hub);
    h.RunFrames(1);
    // The promo's waiting loop is its one routine, so the count tells whether it was activated.
    EXPECT_EQ(h.promo->routineCount(), row.autoPromotion ? 1u : 0u);
    EXPECT_EQ(fs::is_directory(h.desktopDir + "/AutoPromoScreenshots"), row.autoPromotion);
    EXPECT_EQ(h.log->active(), row.textFileDebug);
    // The interval keeps its default here, and these 60 frames must bring exactly one capture when
    // the flag is on.
    h.RunFrames(60);
    EXPECT_EQ(h.Count("capture"), row.autoPromotion ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, GoGadgetFlags,
                         ::testing::Values(FlagRow{"BothOff", false, false},
                                           FlagRow{"AutoPromotion", true, false},
                                           FlagRow{"TextFileDebug", false, true},
                                           FlagRow{"BothOn", true, true}),
                         casename::ByName{});

TEST(GoGadget, ForwardsRotationTrailsAndLogLinesToItsParts) {
    // Text logging is switched on because the last step reads the log file, and the frame run
    // below lets the hub activate it.
    Hub h(false, true);
    GameObject& target = h.e().scene().CreateObject("Target");
    target.AddComponent<SpriteRenderer>(Painter(2, 2).Fill(Color::White()).ToSprite());
    h.RunFrames(1);

    RoutineHandle spin = h.hub->GoRotate(&target, 60, false, false);
    EXPECT_FALSE(spin.done());
    EXPECT_EQ(h.rotate->routineCount(), 1u) << "the rotation runs on the hub's GoRotate";
    h.RunFrames(30);
    // At 60 degrees a second each frame turns 1 degree. Starting the routine already takes the
    // first step, so 30 frames later the angle is 31, and the tolerance excludes both 30 and 32.
    EXPECT_NEAR(target.transform().localRotation.ZDegrees(), 31, 0.5);

    h.hub->GoSpriteGhost(&target, 2, 0.1f, 0.4f);
    // Checked without running a frame: the trail must be registered by the call itself.
    EXPECT_TRUE(h.ghosts->Ghosting(&target));

    h.hub->LogTxt("through the hub");
    // The leading space and the newline show that the message follows other text on its line and
    // ends it.
    EXPECT_NE(testfiles::ReadAll(GoTextFileDebug::textFilePath).find(" through the hub\n"),
              std::string::npos);
}

TEST(GoGadget, TheInstanceGoesWithTheHub) {
    {
        Hub h(false, false);
        h.RunFrames(1);
        h.e().scene().Destroy(h.hub->gameObject());
        h.RunFrames(1);
        // Checked while the engine is still alive, so it is the destroyed object that clears the
        // instance and not the teardown of the world.
        EXPECT_EQ(GoGadget::Instance(), nullptr);
    }
    // Leaving the scope tears the world down, which must not bring a stale pointer back.
    EXPECT_EQ(GoGadget::Instance(), nullptr);
}

} // namespace
