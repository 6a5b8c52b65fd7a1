// The text-file debug log: off, messages are dropped; on, each is one timed line appended to
// debug.txt in the data path.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "gadgets/GoTextFileDebug.h"
#include "platform/scene/Scene.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestWorld.h"

using namespace engine;
namespace fs = std::filesystem;

namespace {

class GoTextFileDebugTest : public ::testing::Test, public testworld::TestWorld {
protected:
    // The time zone is pinned before any line is logged, so the expected timestamps do not depend
    // on where the test runs.
    GoTextFileDebugTest() : TestWorld("gotextfiledebug"), tz("TZ", std::string("UTC")) {
        log = &e().scene().CreateObject("Hub").AddComponent<GoTextFileDebug>();
        // A fixed clock makes whole lines comparable. The extra 61 seconds show up in both the
        // minutes and the seconds field.
        log->wallClock = [] { return std::time_t{1767225600 + 61}; }; // 2026-01-01 00:01:01 UTC
        RunFrames(1);
    }
    std::string File() { return e().dataPath() + "/debug.txt"; }

    testenv::ScopedEnv tz;
    GoTextFileDebug* log = nullptr;
};

TEST_F(GoTextFileDebugTest, OffItDropsEveryMessageAndWritesNoFile) {
    log->LogTxt("dropped");
    EXPECT_FALSE(fs::exists(File()));
    EXPECT_TRUE(GoTextFileDebug::textFilePath.empty());
}

TEST_F(GoTextFileDebugTest, OnItAppendsOneTimedLinePerMessageToWhatTheFileHeld) {
    fs::create_directories(e().dataPath());
    // Written before logging is switched on, so a log that truncated the file on activation would
    // lose this line.
    testfiles::WriteRaw(File(), "from an earlier run\n");
    log->ActivateTextFileDebug();
    EXPECT_EQ(GoTextFileDebug::textFilePath, File());
    log->LogTxt("first");
    // The line break must come out as a space, which keeps each message on one line of the file.
    log->LogTxt("second\nwith a break");
    EXPECT_EQ(testfiles::ReadAll(File()), "from an earlier run\n"
                                          "2026-01-01 00:01:01 first\n"
                                          "2026-01-01 00:01:01 second with a break\n");
}

TEST_F(GoTextFileDebugTest, AFailingDiskWarnsOnceForAStretchOfLostLines) {
    log->ActivateTextFileDebug();
    {
        // The simulated full disk lasts only for this block, so both writes inside it fail and the
        // one after it succeeds.
        testenv::ScopedEnv full("PINATA_TEST_DISK_FULL", std::string("1"));
        log->LogTxt("lost 1");
        log->LogTxt("lost 2");
    }
    log->LogTxt("kept");
    int warnings = 0;
    // Counts only warnings whose text begins with the component's prefix; rfind from position 0
    // can match nowhere else.
    for (auto& j : OfKind("log"))
        warnings +=
            j["level"] == "warning" && j["text"].get<std::string>().rfind("GoTextFileDebug: ", 0) == 0;
    EXPECT_EQ(warnings, 1);
    // The lost messages are not kept back and written later.
    EXPECT_EQ(testfiles::ReadAll(File()), "2026-01-01 00:01:01 kept\n");
}

} // namespace
