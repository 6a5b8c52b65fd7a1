// The window while the engine's secure flag is on: the desktop cannot keep other programs from
// capturing it, which is said once, and the engine's own captures are refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/engine/Engine.h"
#include "platform/frontend/FrontEnd.h"
#include "platform/frontend/ScreenCapture.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestWindow.h"
#include "tests/support/TraceLog.h"

using namespace engine;
namespace fs = std::filesystem;

TEST(WindowFrontEnd, SaysOnceThatTheDesktopCannotKeepASecureWindowFromCaptureAndRefusesItsOwn) {
    testfiles::TempDir dir("window_secure");
    testtrace::TraceLog log;
    Engine e;
    // The listener holds log by reference, and log is declared before the engine so that it
    // outlives it.
    e.trace().SetListener([&](const nlohmann::json& j) { log.trace.push_back(j); });
    std::string error;
    auto fe = testwindow::OpenWindow(e, "secure test", &error);
    if (!fe) PINATA_NO_WINDOW(error);
    auto said = [&] {
        int n = 0;
        // Each find adds 0 or 1, so n counts the log entries that hold the phrase.
        for (auto& j : log.OfKind("log"))
            n += j["text"].get<std::string>().find("offers no way to keep other programs from capturing") !=
                 std::string::npos;
        return n;
    };
    fe->Present(e);
    EXPECT_EQ(said(), 0) << "nothing to say while the flag is off";

    e.uiThread().Post([&] { e.SetSecure(true); });
    const fs::path shot = fs::path(dir.path) / "window.png";
    ScreenCapture::CaptureScreenshot(shot.string());
    // The refusal is checked only after a frame and a present have run, so a capture that was
    // merely delayed would show as a file.
    e.Frame(1.0 / 60);
    fe->Present(e);
    EXPECT_FALSE(fs::exists(shot));
    EXPECT_EQ(log.Count("capture_refused"), 1);
    // Switching the flag off and on and presenting three more times must leave the count at 1, so
    // the message repeats neither per change nor per frame.
    e.SetSecure(false);
    e.SetSecure(true);
    for (int i = 0; i < 3; ++i)
        fe->Present(e);
    EXPECT_EQ(said(), 1);
}
