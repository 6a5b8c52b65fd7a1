#include "app/Launcher.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <future>
#include <iostream>

#include "app/AdminCommands.h"
#include "app/Autopilot.h"
#include "app/CommandLine.h"
#include "app/GadgetShowcase.h"
#include "app/GameArt.h"
#include "backend/SystemMaster.h"
#include "core/SoundSynth.h"
#include "platform/base/Log.h"
#include "platform/engine/Engine.h"
#include "platform/frontend/FrontEnd.h"
#include "platform/frontend/Runner.h"
#include "platform/frontend/ScreenCapture.h"
#include "platform/frontend/ScriptPlayer.h"
#include "platform/io/Application.h"
#include "platform/io/AtomicFile.h"
#include "platform/render/RenderDriver.h"

namespace app {

namespace {
// 2026-01-01 00:00 UTC: headless runs do not read the wall clock, so they repeat exactly.
constexpr long long kHeadlessWallClockStart = 1767225600;

int Fail(const std::string& message, int code) {
    std::cerr << "pinata: " << message << "\n";
    return code;
}

// A seed `--seed` accepts (0 to 2^63 - 1), new at every launch.
uint64_t ClockSeed() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ticks =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    // Mixed, so launches a moment apart lay out rows that differ from the first.
    uint64_t z = ticks + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return (z ^ (z >> 31)) >> 1;
}

// Big enough for a sharp task switcher on a high-density screen; the desktop scales it down.
constexpr int kWindowIconPixels = 128;
// The icon is painted once the first screens are up (about a third of a second at 60 frames a
// second), so it does not take cores from them; a window gets its icon a moment after it opens.
constexpr int kIconAfterFrames = 20;

int WriteIcon(int pixels, const std::string& path) {
    // The PNG writer logs its reason; say it on stderr even when logging is off.
    if (!engine::ScreenCapture::WriteImage(*GameArt::AppIcon(pixels), path))
        return Fail("cannot write the icon to " + path, 1);
    return 0;
}

bool AudioModeFrom(const std::string& v, engine::AudioMode& out) {
    if (v == "auto")
        out = engine::AudioMode::Auto;
    else if (v == "null")
        out = engine::AudioMode::Null;
    else if (v == "none")
        out = engine::AudioMode::None;
    else if (v == "loopback")
        out = engine::AudioMode::Loopback;
    else
        return false;
    return true;
}
} // namespace

int Launch(const std::vector<std::string>& args, const std::function<void(engine::Engine&)>& build) {
    if (!args.empty() && args[0] == "admin")
        return AdminCommands::Run({args.begin() + 1, args.end()}, engine::Application::ResolveDataPath(""),
                                  std::cout, std::cerr);
    CommandLine cl;
    std::string error;
    if (!CommandLine::Parse(args, cl, &error)) return Fail(error, 2);
    if (cl.iconSize > 0) return WriteIcon(cl.iconSize, cl.iconFile);

    engine::Settings settings;
    DeclareSettings(settings);
    for (auto& [k, v] : cl.sets)
        if (!settings.Set(k, v, &error)) return Fail(error, 2);
    if (cl.headless && settings.Int("clock.start") == 0)
        settings.Set("clock.start", std::to_string(kHeadlessWallClockStart), nullptr);

    if (cl.version) {
        std::cout << PINATA_PRODUCT_NAME << " " << engine::Application::version() << "\n";
        return 0;
    }
    if (cl.help) {
        std::cout << CommandLine::Usage() << "\nSettings (--set KEY=VALUE):\n";
        for (auto& e : settings.All())
            std::cout << "  " << e.key << " = " << e.value << "\n      " << e.help << "\n";
        return 0;
    }

    // The first screens' art needs no window: it is painted while the engine starts, the window
    // opens and the scene is built. (Headless draws only what it captures.)
    std::future<void> firstArt, sounds;
    if (!cl.headless && cl.scene != "gadgets") {
        firstArt = std::async(std::launch::async, GameArt::PaintFirstScreens);
        sounds = SoundSynth::MakeAhead();
    }
    if (!engine::IsRenderDriverName(settings.Text("render.driver")))
        return Fail("setting 'render.driver' must be auto, software, opengl or opengles2", 2);
    engine::EngineOptions opts;
    // Headless runs repeat; a player at the window gets a new level each launch.
    const char* seedFrom = cl.seedGiven ? "given" : cl.headless ? "default" : "clock";
    opts.seed = cl.seedGiven || cl.headless ? cl.seed : ClockSeed();
    if (cl.headless) {
        opts.audio = engine::AudioMode::Loopback; // playback advances with the simulated frames
        opts.screenWidth = static_cast<int>(settings.Int("screen.width"));
        opts.screenHeight = static_cast<int>(settings.Int("screen.height"));
        if (opts.screenWidth < 16 || opts.screenHeight < 16 || opts.screenWidth > 8192 ||
            opts.screenHeight > 8192)
            return Fail("screen.width and screen.height must lie between 16 and 8192", 2);
    } else if (!AudioModeFrom(settings.Text("audio"), opts.audio) ||
               opts.audio == engine::AudioMode::Loopback) {
        return Fail("setting 'audio' must be auto, null or none", 2);
    }

    opts.renderDriver = settings.Text("render.driver");
    opts.showFrameTime = settings.Bool("render.show_fps");

    engine::ScriptPlayer script;
    if (!cl.script.empty() && !script.Load(cl.script, &error)) return Fail(error, 2);

    if (!cl.headless) engine::PrepareWindowEnvironment(); // before the engine's threads start
    engine::Engine e(opts);
    e.settings() = settings;
    if (!cl.trace.empty() && !e.trace().Open(cl.trace, &error)) return Fail(error, 2);
    // What `--seed` takes to lay the same level out again.
    e.trace().Emit("seed", {{"value", opts.seed}, {"from", seedFrom}});

    std::unique_ptr<engine::FrontEnd> fe;
    std::future<std::shared_ptr<engine::Sprite>> iconJob;
    bool iconWanted = false;
    int framesBeforeIcon = kIconAfterFrames;
    if (cl.headless) {
        fe = engine::MakeHeadlessFrontEnd(e);
    } else {
        fe = engine::MakeWindowFrontEnd(e, PINATA_PRODUCT_NAME, &error);
        if (!fe) return Fail("cannot open a window (" + error + "); run with --headless instead", 1);
        iconWanted = true;
    }

    // Temp files of writes a crash (or a kill) interrupted in an earlier run.
    engine::AtomicFile::RemoveStaleTemps(e.dataPath());

    try {
        if (cl.scene == "gadgets")
            BuildGadgetShowcase(e);
        else
            build(e);
    } catch (const std::exception& ex) {
        return Fail(ex.what(), 2); // a setting the scene cannot use
    }

    engine::RunOptions ro;
    ro.headless = cl.headless;
    ro.maxFrames = cl.frames;
    ro.maxSeconds = cl.seconds;
    if (!cl.script.empty()) ro.script = &script;
    Autopilot pilot;
    ro.beforeFrame = [&](engine::Engine& en) {
        // Painted beside the game, and set once ready.
        if (iconWanted && framesBeforeIcon-- == 0) {
            iconWanted = false;
            iconJob = std::async(std::launch::async, [] { return GameArt::AppIcon(kWindowIconPixels); });
        }
        if (iconJob.valid() && iconJob.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            const auto icon = iconJob.get();
            fe->SetIcon(icon->width(), icon->height(), icon->pixels());
        }
        if (cl.autoplay) pilot.BeforeFrame(en);
    };
    if (cl.headless && cl.script.empty() && cl.frames < 0 && cl.seconds < 0)
        ro.maxSeconds = cl.autoplay ? 120 : 10;
    engine::RunFrames(e, *fe, ro);

    const int errors = e.errorCount();
    // The game never got past the connection screen, for a reason it showed there.
    const bool stopped = SystemMaster::Instance() && !SystemMaster::startupProblem().empty() &&
                         SystemMaster::dataUpdateState == SystemMaster::DataUpdateState::outdated;
    e.trace().Emit("exit", {{"errors", errors}, {"startup_problem", stopped}});
    e.trace().Flush();
    // The window goes while the store and the sound output close beside it.
    e.Shutdown([&] {
        iconJob = {};
        firstArt = {};
        sounds = {};
        fe.reset();
    });
    if (stopped) return kExitSavedDataUnusable;
    if (cl.headless && errors > 0) return 1;
    return 0;
}

} // namespace app
