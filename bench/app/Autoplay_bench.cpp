// The whole game played by the autopilot, headless, at three depths of the shaft. A frame's cost
// must not grow with the depth: the spawner only fills rows just ahead of the pinata and drops
// those far behind it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "app/Autopilot.h"
#include "app/DefaultConfig.h"
#include "app/Launcher.h"
#include "core/PlayerEngine.h"
#include "platform/engine/Engine.h"
#include "platform/scene/GameObject.h"
#include "platform/sdk/BackendSdk.h"
#include "providers/backend/EmbeddedStore.h"

using namespace engine;
namespace fs = std::filesystem;

namespace {

// Counts only the CPU time of the calling thread, so time spent blocked and work done on other
// threads stay out of the frame figures.
double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// A fresh install whose remote configuration starts every new player at this Length level.
std::string PrepareDataPath(int lengthLevel) {
    // The process id and the level in the name keep parallel runs, and the three depths of one
    // run, out of each other's saves.
    const fs::path dir = fs::temp_directory_path() / ("pinata_autoplay_bench_" + std::to_string(::getpid()) +
                                                      "_" + std::to_string(lengthLevel));
    fs::remove_all(dir);
    fs::create_directories(dir);
    DocValue config = DocValue::parse(app::DefaultConfigText());
    config["LengthLevel"] = lengthLevel;
    // The store is local to this function, so it is destroyed before the caller builds an Engine
    // on the same directory.
    EmbeddedStore store(EmbeddedStore::DefaultPath(dir.string()));
    store.Set("Data/All Data", config, false);
    return dir.string();
}

void BM_AutoplayAtDepth(benchmark::State& state) {
    const int lengthLevel = int(state.range(0));
    constexpr int kFrames = 60 * 60; // one simulated minute
    double cpu = 0, worst = 0, ascentCpu = 0, ascentWorst = 0;
    long ascentFrames = 0;
    int runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string dataPath = PrepareDataPath(lengthLevel);
        {
            // The inner scope ends the pilot and the Engine before the directory they worked in is
            // deleted.
            EngineOptions opts;
            opts.dataPath = dataPath;
            opts.audio = AudioMode::None;
            Engine e(opts);
            app::DeclareSettings(e.settings());
            app::BuildScene(e);
            app::Autopilot pilot;
            state.ResumeTiming();
            for (int i = 0; i < kFrames; ++i) {
                const double t0 = ThreadCpuSeconds();
                e.input().BeginFrame();
                pilot.BeforeFrame(e);
                // Inside the measured span, yet any time this thread sleeps here adds nothing to
                // dt, because the clock is CPU time.
                e.backend()->WaitIdle();
                e.Frame(1.0 / 60);
                const double dt = ThreadCpuSeconds() - t0;
                cpu += dt;
                worst = std::max(worst, dt);
                // Tested after the frame has run, so a frame counts as ascent by the state it ends
                // in. Without a player it goes into the overall figures alone.
                if (PlayerEngine* p = PlayerEngine::Instance(); p && p->fixedRisingStateActive) {
                    ascentCpu += dt;
                    ascentWorst = std::max(ascentWorst, dt);
                    ++ascentFrames;
                }
            }
            state.PauseTiming();
            runs += pilot.runsStarted();
        }
        fs::remove_all(dataPath);
        state.ResumeTiming();
    }
    // Simulated frames per CPU second: one iteration is 3600 frames, so 1.8 s of CPU gives 2000.
    state.counters["sim_fps_cpu"] = cpu > 0 ? state.iterations() * kFrames / cpu : 0;
    state.counters["worst_frame_ms"] = worst * 1e3;
    state.counters["ascent_frame_us"] = ascentFrames > 0 ? ascentCpu / double(ascentFrames) * 1e6 : 0;
    state.counters["ascent_worst_ms"] = ascentWorst * 1e3;
    state.counters["ascent_frames"] = double(ascentFrames);
    state.counters["runs"] = runs;
}

} // namespace

// One iteration is enough, since the averages and worst cases come from the 3600 frames inside it.
BENCHMARK(BM_AutoplayAtDepth)->Arg(50)->Arg(1000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
