/*
 * Runs the launcher in two ways and checks what comes out. Most cases start PINATA_BINARY through
 * the shell with its own XDG_DATA_HOME and then read the exit code, the trace or the dynamic
 * loader's log; two call app::Launch in this process, so that a scene callback can plant
 * components in the running engine. Scripts and traces pass between test and binary as files of
 * one JSON object per line. Where a case runs the binary more than once on one data folder, the
 * order matters, since the folder keeps what the earlier run left.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <SDL.h>

#include "app/GameArt.h"
#include "app/Launcher.h"
#include "platform/engine/Engine.h"
#include "tests/support/CaseName.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestWindow.h"

using namespace engine;

namespace {
std::string TempPath(const std::string& name) {
    return ::testing::TempDir() + name;
}

// A file that cannot be opened reads as an empty string, so a caller that compares two files has
// to check for emptiness as well.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The stream is a temporary, closed at the end of the statement, so the text is on disk before a
// process started on the next line reads it. An existing file is replaced.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// Runs the real binary headless; returns its exit code.
int RunBinary(const std::string& args, const std::string& dataHome = TempPath("xdg-launcher")) {
    // The assignment in front of the command sets the variable for that process alone. Nothing is
    // quoted, so the shell splits args at spaces, which is how one string carries several options;
    // a path with a space in it would be split too. Callers that name no dataHome share one
    // folder.
    std::string cmd =
        std::string("XDG_DATA_HOME=") + dataHome + " " + PINATA_BINARY + " " + args + " >/dev/null 2>&1";
    // std::system gives a wait status, not an exit code: on Linux an exit with 2 arrives as 512
    // and WEXITSTATUS turns it back into 2. The -1 for any other ending lies outside 0 to 255, so
    // it matches no expected code.
    int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Fails inside a resumed routine, not in Start: the co_await puts the throw off to the next frame,
// so the error has to travel out of the routine through the engine's frame to reach the launcher's
// exit code.
class Thrower : public Component {
public:
    void Start() override { (void)StartRoutine(Fail()); }
    Routine Fail() {
        co_await NextFrame{};
        throw std::runtime_error("scene fault");
    }
};
} // namespace

TEST(Launcher, TwoHeadlessRunsWithTheSameSeedAndScriptWriteTheSameTrace) {
    const std::string script = TempPath("det.jsonl");
    // The gesture's frame numbers are later than the 20 frames run first, and the last press comes
    // after a further second, so the trace covers input at several moments.
    WriteFile(script, "{\"do\":\"run\",\"frames\":20}\n"
                      "{\"do\":\"press\",\"control\":\"Button_Start\"}\n"
                      "{\"do\":\"pointer_down\",\"x\":100}\n"
                      "{\"do\":\"pointer_move\",\"x\":300,\"frame\":40}\n"
                      "{\"do\":\"pointer_up\",\"x\":300,\"frame\":60}\n"
                      "{\"do\":\"run\",\"seconds\":1}\n"
                      "{\"do\":\"press\",\"control\":\"Button_Start\"}\n");
    const std::string a = TempPath("det_a.jsonl"), b = TempPath("det_b.jsonl");
    // A first launch answers the consent dialogue, makes the account and sees the first-run manual;
    // the two compared runs then start from the same data.
    const std::string first = TempPath("det_first.jsonl");
    WriteFile(first, "{\"do\":\"wait\",\"control\":\"Consent_AcceptAll\",\"seconds\":5}\n"
                     "{\"do\":\"press\",\"control\":\"Consent_AcceptAll\"}\n"
                     "{\"do\":\"run\",\"frames\":20}\n"
                     "{\"do\":\"press\",\"control\":\"Button_Start\"}\n"
                     "{\"do\":\"run\",\"seconds\":1}\n");
    const std::string home = TempPath("xdg-determinism");
    // TempDir() is shared between runs of the tests, so an account left by an earlier one would
    // keep the consent dialogue away and the wait for its button would find nothing.
    std::filesystem::remove_all(home);
    ASSERT_EQ(RunBinary("--headless --seed 9 --script " + first, home), 0);
    ASSERT_EQ(RunBinary("--headless --seed 9 --script " + script + " --trace " + a, home), 0);
    ASSERT_EQ(RunBinary("--headless --seed 9 --script " + script + " --trace " + b, home), 0);
    const std::string ta = ReadFile(a);
    // Two missing traces would both read as empty and compare equal.
    EXPECT_FALSE(ta.empty());
    EXPECT_EQ(ta, ReadFile(b));
    // Equality alone would also hold for two runs that went wrong in the same way, so two known
    // records are looked for.
    EXPECT_NE(ta.find("\"k\":\"version_gate\",\"passed\":true"), std::string::npos);
    // The script runs 20 frames before the first press, hence f 20, and at 60 frames a second the
    // game time is 20 / 60 = 0.333333. The search is for literal text, so the order of the keys
    // and the number of decimals count.
    EXPECT_NE(
        ta.find("\"control\":\"Button_Start\",\"f\":20,\"gt\":0.333333,\"k\":\"press\",\"reached\":true"),
        std::string::npos);
}

TEST(Launcher, HeadlessRunExitsNonZeroOnAnUncaughtRoutineError) {
    auto scene = [](Engine& e) { e.scene().CreateObject("faulty").AddComponent<Thrower>(); };
    // Five frames leave room for the throw, which comes one frame after the start.
    EXPECT_EQ(app::Launch({"--headless", "--frames", "5"}, scene), 1);
    // The same arguments with an empty scene end with 0, which ties the 1 above to the routine's
    // error.
    EXPECT_EQ(app::Launch({"--headless", "--frames", "5"}, [](Engine&) {}), 0);
}

// One command line and the exit code it must give; name becomes the case's name in the test list.
struct BadRun {
    const char* name;
    const char* args;
    int code;
};
using casename::PrintTo;

class LauncherRefuses : public ::testing::TestWithParam<BadRun> {};

TEST_P(LauncherRefuses, BadInputWithItsExitCode) {
    EXPECT_EQ(RunBinary(GetParam().args), GetParam().code);
}

// The two rows that expect 0 show that the binary starts and ends normally here, so a 2 in the
// other rows comes from the argument and not from the surroundings.
INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherRefuses,
    ::testing::Values(BadRun{"Help", "--help", 0}, BadRun{"ShortHeadlessRun", "--headless --frames 3", 0},
                      BadRun{"UnknownSetting", "--headless --set no.such=1", 2},
                      BadRun{"MistypedSetting", "--headless --set screen.width=wide", 2},
                      BadRun{"NotANumberSetting", "--headless --set ads.video_length=nan", 2},
                      BadRun{"InfiniteSetting", "--headless --set ads.fill_rate=inf", 2},
                      BadRun{"MissingScript", "--headless --script /nonexistent/script.jsonl", 2},
                      BadRun{"TraceInAMissingFolder", "--headless --trace /nonexistent/dir/trace.jsonl", 2},
                      BadRun{"FramesWithoutACount", "--frames", 2}),
    casename::ByName{});

// Headless runs keep their fixed seed so they repeat; a given seed wins everywhere.
TEST(Launcher, HeadlessRunsUseSeedOneUnlessOneIsGivenAndTraceIt) {
    // Both rows use the same data folder and trace path; each trace is read before the next run
    // writes its own.
    const std::string home = TempPath("xdg-seed"), trace = TempPath("seed.jsonl");
    struct Row {
        std::string args;
        unsigned long long value;
        const char* from;
    };
    // The given seed is 2^63 - 1. A double holds whole numbers exactly just up to 2^53, so a seed
    // that passed through one on its way to the trace would come back changed.
    for (const Row& row :
         {Row{"", 1, "default"}, Row{"--seed 9223372036854775807", 9223372036854775807ull, "given"}}) {
        ASSERT_EQ(RunBinary("--headless --frames 2 --trace " + trace + " " + row.args, home), 0);
        std::istringstream lines(ReadFile(trace));
        int seen = 0;
        for (std::string l; std::getline(lines, l);) {
            // A line that is not valid JSON makes parse throw, which fails the test.
            const auto j = nlohmann::json::parse(l);
            if (j["k"] != "seed") continue;
            ++seen;
            EXPECT_EQ(j["value"].get<unsigned long long>(), row.value);
            EXPECT_EQ(j["from"], row.from);
        }
        // Without the count, a trace with no seed record would pass, as the checks in the loop
        // would not run.
        EXPECT_EQ(seen, 1) << row.args;
    }
}

// The game's window carries the drawn pinata as its icon from the first frame on.
// Reads the window's icon each frame until the launcher has set it (it is painted beside the
// start-up, so it arrives a few frames in).
class IconWatch : public Component {
public:
    SDL_Window* window = nullptr;
    // Points at the test's own vector, which outlives the engine and its components, so the icon
    // can still be examined after Launch returns.
    std::vector<unsigned long>* icon = nullptr;
    void Update() override {
        if (icon->empty()) *icon = testwindow::NetWmIcon(window);
    }
};

TEST(Launcher, TheWindowShowsTheAppIcon) {
    std::vector<unsigned long> icon;
    bool opened = false;
    std::string driver;
    auto scene = [&](Engine& e) {
        // The name is copied while the engine runs, because it is compared after Launch has
        // returned. With no video driver SDL gives null and the string stays empty.
        if (const char* d = SDL_GetCurrentVideoDriver()) driver = d;
        // The newest window of this process is the game's; ids only grow.
        SDL_Window* window = nullptr;
        for (Uint32 id = 1; id < 10000; ++id)
            if (SDL_Window* w = SDL_GetWindowFromID(id)) window = w;
        opened = window != nullptr;
        if (opened) testwindow::KeepVideoUntilExit();
        auto& watch = e.scene().CreateObject("IconWatch").AddComponent<IconWatch>();
        watch.window = window;
        watch.icon = &icon;
    };
    const int code = app::Launch({"--frames", "60", "--set", "audio=none"}, scene);
    // Exit code 1 counts as a missing display just when no window was seen. The same code with an
    // open window goes on to the assertion below and fails there.
    if (code == 1 && !opened) PINATA_NO_WINDOW("the launcher opened no window");
    ASSERT_EQ(code, 0);
    if (driver != "x11") GTEST_SKIP() << "not an X11 display";
    // The property holds the width, the height and then one value a pixel, so a 64 x 64 icon has 2
    // + 4096 entries. The first two must exist before they are read.
    ASSERT_GE(icon.size(), 2u);
    const auto drawn = app::GameArt::AppIcon(int(icon[0]));
    ASSERT_EQ(icon[1], icon[0]);
    ASSERT_EQ(icon.size(), 2 + drawn->pixels().size() / 4);
    const uint8_t* p = drawn->pixels().data();
    // The drawn pixels are bytes in the order R, G, B, A, the window's are packed as ARGB: the
    // bytes 10 20 30 ff (hex) must equal ff102030. Xlib hands 32-bit values over in unsigned
    // longs, which may be 64 bits wide, so the mask drops the upper half.
    for (size_t i = 0; i < icon.size() - 2; ++i, p += 4)
        ASSERT_EQ(icon[2 + i] & 0xffffffffUL, (unsigned long)p[3] << 24 | p[0] << 16 | p[1] << 8 | p[2])
            << "pixel " << i;
}

// The libraries only some paths use are opened at their first use, not at exec. The dynamic
// loader's own log (LD_DEBUG) says which files a process opened.
namespace {
// The loader adds the process id to the given name, so each process leaves its own ld.<pid> in dir
// and the files are joined here. Logs of earlier calls on the same dir are included.
std::string LoaderLog(const std::string& args, const std::string& dir) {
    const std::string log = dir + "/ld";
    const std::string cmd = "LD_DEBUG=files LD_DEBUG_OUTPUT=" + log + " XDG_DATA_HOME=" + dir + " " +
                            PINATA_BINARY + " " + args + " >/dev/null 2>&1";
    // EXPECT and not ASSERT, as an ASSERT can only be used in a function that returns void.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().filename().string().rfind("ld.", 0) == 0) all += ReadFile(entry.path().string());
    return all;
}
} // namespace

TEST(Launcher, ReachesTheMenuAndQuitsWithoutLoadingTheWebOrImageLibraries) {
    testfiles::TempDir dir("launcher-libs");
    const std::string script = dir.path + "/menu.jsonl";
    WriteFile(script, "{\"do\": \"wait\", \"control\": \"Button_Start\", \"seconds\": 30}\n"
                      "{\"do\": \"quit\"}\n");
    const std::string log = LoaderLog("--headless --script " + script, dir.path);
    // An empty log would satisfy the two absence checks below, so a library that must be loaded is
    // looked for first.
    ASSERT_NE(log.find("libSDL2-2.0.so.0"), std::string::npos) << "the loader log is empty";
    EXPECT_EQ(log.find("libcurl"), std::string::npos);
    EXPECT_EQ(log.find("libSDL2_image"), std::string::npos);

    // A capture still writes its PNG: the image library comes in when it is first needed.
    const std::string shot = dir.path + "/menu.png";
    WriteFile(script, "{\"do\": \"wait\", \"control\": \"Button_Start\", \"seconds\": 30}\n"
                      "{\"do\": \"capture\", \"path\": \"" +
                          shot + "\"}\n{\"do\": \"run\", \"frames\": 1}\n{\"do\": \"quit\"}\n");
    // This log also holds the first run's files, but that run was checked above not to name the
    // image library, so a match comes from the capture.
    EXPECT_NE(LoaderLog("--headless --script " + script, dir.path).find("libSDL2_image"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(shot));
}
