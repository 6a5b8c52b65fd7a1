// The game in a real window, driven through the X server as a player drives it: the mouse drags
// (xdotool), the pinata follows and stays inside the shaft's walls; another window taking the
// focus pauses the run; keys and full screen. Skipped without a display or without xdotool: run
// under `xvfb-run -a`.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include <SDL.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include "core/PlayerEngine.h"
#include "platform/engine/Engine.h"
#include "platform/frontend/FrontEnd.h"
#include "platform/frontend/WindowFrontEnd.h"
#include "platform/render/Camera.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestGame.h"
#include "tests/support/TestWindow.h"
// Last: it brings X11's headers and their macros.
#include <SDL_syswm.h>

using namespace engine;

namespace {

bool HaveXdotool() {
    return std::system("command -v xdotool >/dev/null 2>&1") == 0;
}

// One xdotool command line; true when it ran.
bool Xdo(const std::string& args) {
    return std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()) == 0;
}

class WindowPlay : public ::testing::Test, protected testfiles::TempDir, public testgame::TestGame {
protected:
    WindowPlay() : TempDir("window_play"), TestGame(path) {}

    void SetUp() override {
        if (!HaveXdotool()) {
            if (testwindow::DisplayRequired()) FAIL() << "xdotool is not installed (scripts/install-deps.sh)";
            GTEST_SKIP() << "xdotool is not installed (scripts/install-deps.sh)";
        }
        std::string error;
        fe_ = MakeWindowFrontEnd(e(), "window play test", &error);
        if (!fe_) PINATA_NO_WINDOW(error);
        testwindow::KeepVideoUntilExit();
        window_ = dynamic_cast<WindowFrontEnd*>(fe_.get());
        ASSERT_NE(window_, nullptr);
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(window_->window(), &info) || info.subsystem != SDL_SYSWM_X11)
            GTEST_SKIP() << "not an X11 window: xdotool cannot reach it";
        xid_ = std::to_string(static_cast<unsigned long>(info.info.x11.window));
        beforeFrame = [this](Engine& en) { fe_->PollEvents(en); };
        // Let the window map and take its size before the mouse is aimed at it.
        RunFrames(10);
        ASSERT_TRUE(Xdo("windowfocus --sync " + xid_));
        RunFrames(5);
    }
    void TearDown() override {
        beforeFrame = nullptr;
        fe_.reset();
    }

    static PlayerEngine* Pinata() { return PlayerEngine::Instance(); }
    void PlayToAscent() {
        PlayToFirstAscent();
        RunFrames(60);
    }
    // The mouse at game-view pixel (x, y); the view fills the 9:16 window.
    void MouseTo(float x, float y) {
        const SDL_Rect v = window_->viewport();
        int ww = 1, wh = 1, ow = 1, oh = 1;
        SDL_GetWindowSize(window_->window(), &ww, &wh);
        SDL_GetRendererOutputSize(SDL_GetRenderer(window_->window()), &ow, &oh);
        const int wx = static_cast<int>((x + v.x) * ww / ow), wy = static_cast<int>((y + v.y) * wh / oh);
        ASSERT_TRUE(
            Xdo("mousemove --window " + xid_ + " --sync " + std::to_string(wx) + " " + std::to_string(wy)));
    }
    // Frames until the engine has seen what the X server sent (events arrive a moment later).
    void Settle(const std::function<bool()>& seen) { ASSERT_TRUE(RunUntil(seen, 600)); }

    std::unique_ptr<FrontEnd> fe_;
    WindowFrontEnd* window_ = nullptr;
    std::string xid_;
};

TEST_F(WindowPlay, RealMouseDragsSteerThePinataWhichStaysInsideTheWallsAndOnScreen) {
    PlayToAscent();
    const float w = float(e().screenWidth()), y = e().screenHeight() * 0.8f;
    const float limit = 2.2f - 0.45f;
    float furthest = 0;
    for (int drag = 0; drag < 2 && Rising(); ++drag) {
        float x = w * 0.15f;
        MouseTo(x, y);
        ASSERT_TRUE(Xdo("mousedown 1"));
        Settle([&] { return e().input().pointerHeld(); });
        for (int step = 0; step < 12 && Rising(); ++step) {
            x += w * 0.06f;
            MouseTo(x, y);
            RunFrames(3);
            if (!Rising()) break;
            const Vector3 p = Pinata()->transform().position();
            EXPECT_LE(std::fabs(p.x), limit + 1e-3f);
            const Vector2 s = Camera::Main()->WorldToScreenPoint(p);
            EXPECT_GE(s.x, 0);
            EXPECT_LE(s.x, w);
            furthest = std::max(furthest, p.x);
        }
        ASSERT_TRUE(Xdo("mouseup 1"));
        Settle([&] { return !e().input().pointerHeld(); });
    }
    EXPECT_GT(furthest, 1.0f) << "the pinata followed the mouse to the right";
    EXPECT_GT(Count("click"), 0) << "the synthetic taps before still clicked";
}

TEST_F(WindowPlay, AnotherWindowTakingTheFocusPausesTheRunUntilThePlayerResumes) {
    PlayToAscent();
    SDL_Window* other = SDL_CreateWindow("another program", 0, 0, 200, 200, SDL_WINDOW_SHOWN);
    ASSERT_NE(other, nullptr) << SDL_GetError();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(other, &info));
    RunFrames(5);
    ASSERT_TRUE(
        Xdo("windowfocus --sync " + std::to_string(static_cast<unsigned long>(info.info.x11.window))));
    Settle([&] { return Visible("PauseOverlay"); });
    EXPECT_TRUE(e().paused());
    const double clock = e().clock().time();
    RunFrames(60);
    EXPECT_EQ(e().clock().time(), clock);

    ASSERT_TRUE(Xdo("windowfocus --sync " + xid_));
    RunFrames(20);
    EXPECT_TRUE(Visible("PauseOverlay")) << "focus back is not a resume";
    ASSERT_TRUE(Xdo("key --clearmodifiers Escape"));
    Settle([&] { return !Visible("PauseOverlay"); });
    RunFrames(5);
    EXPECT_GT(e().clock().time(), clock);
    SDL_DestroyWindow(other);
}

TEST_F(WindowPlay, KeysFromTheXServerSteerAndF11SwitchesFullScreen) {
    PlayToAscent();
    const float x0 = Pinata()->transform().position().x;
    ASSERT_TRUE(Xdo("keydown Right"));
    Settle([&] { return e().input().keyHeld(Key::Right); });
    RunFrames(30);
    ASSERT_TRUE(Xdo("keyup Right"));
    Settle([&] { return !e().input().keyHeld(Key::Right); });
    if (Rising()) {
        EXPECT_GT(Pinata()->transform().position().x, x0 + 0.3f);
    }

    ASSERT_FALSE(window_->fullscreen());
    ASSERT_TRUE(Xdo("key F11"));
    Settle([&] { return Count("fullscreen") == 1; });
    EXPECT_TRUE(window_->fullscreen());
    ASSERT_TRUE(Xdo("key alt+Return"));
    Settle([&] { return Count("fullscreen") == 2; });
    EXPECT_FALSE(window_->fullscreen());
    EXPECT_FALSE(e().input().keyDown(Key::Enter)) << "Alt+Enter is the window's, not the game's";
}

// Runs the binary in a window for a few frames; returns the traced seed and where it came from.
std::pair<std::string, std::string> WindowSeed(const std::string& home, const std::string& extra) {
    const std::string trace = home + "/seed.jsonl";
    // The child's exit would report the GL driver's one-time allocation as a leak under ASan (see
    // tests/support/TestWindow.h); this test reads seeds, so the child does not look for leaks.
    const std::string cmd = "ASAN_OPTIONS=detect_leaks=0 XDG_DATA_HOME=" + home + " " + PINATA_BINARY +
                            " --set audio=none --frames 3 --trace " + trace + " " + extra +
                            " >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    std::istringstream lines(testfiles::ReadAll(trace));
    for (std::string l; std::getline(lines, l);) {
        const auto j = nlohmann::json::parse(l);
        if (j["k"] == "seed") return {j["value"].dump(), j["from"]};
    }
    return {};
}

TEST(WindowSeed, EachWindowLaunchLaysOutANewLevelUnlessASeedIsGiven) {
    if (!SDL_getenv("DISPLAY")) PINATA_NO_WINDOW("DISPLAY is not set");
    testfiles::TempDir home("window_seed");
    const auto first = WindowSeed(home.path, ""), second = WindowSeed(home.path, "");
    ASSERT_EQ(first.second, "clock");
    ASSERT_EQ(second.second, "clock");
    EXPECT_NE(first.first, second.first);
    EXPECT_EQ(WindowSeed(home.path, "--seed 42"), (std::pair<std::string, std::string>{"42", "given"}));
}

} // namespace
