// A frame of the gadget showcase, every gadget running, against a frame of an empty scene in the
// same run (the anchor; the ratio is printed as a counter), and the cost of one batch of ghosts.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "app/GadgetShowcase.h"
#include "app/Launcher.h"
#include "gadgets/GoSpriteGhost.h"
#include "platform/engine/Engine.h"
#include "platform/render/SpriteRenderer.h"
#include "platform/scene/Scene.h"
#include "platform/sprite/Painter.h"

using namespace engine;
namespace fs = std::filesystem;

namespace {

std::unique_ptr<Engine> MakeEngine(const std::string& dir) {
    EngineOptions o;
    o.dataPath = dir;
    o.audio = AudioMode::None;
    auto e = std::make_unique<Engine>(o);
    app::DeclareSettings(e->settings());
    return e;
}

// Seconds per frame over n frames after a warm-up second.
double SecondsPerFrame(Engine& e, int n) {
    for (int i = 0; i < 60; ++i)
        e.Frame(1.0 / 60);
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i)
        e.Frame(1.0 / 60);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / n;
}

void BM_ShowcaseFrameAgainstEmptyScene(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / ("pinata-bench-gadgets-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    double showcase = 0, empty = 0;
    constexpr int kFrames = 600;
    for (auto _ : state) {
        {
            auto e = MakeEngine((dir / "empty").string());
            e->scene().CreateObject("Nothing");
            empty += SecondsPerFrame(*e, kFrames);
        }
        {
            // The promo stays off: it would write to the desktop. The text log is on, in the temp dir.
            auto e = MakeEngine((dir / "showcase").string());
            e->settings().Set("gadgets.text_file_debug", "true", nullptr);
            app::BuildGadgetShowcase(*e);
            showcase += SecondsPerFrame(*e, kFrames);
        }
    }
    fs::remove_all(dir);
    const double n = static_cast<double>(state.iterations());
    state.counters["showcase_us"] = showcase / n * 1e6;
    state.counters["empty_us"] = empty / n * 1e6;
    state.counters["ratio"] = empty > 0 ? showcase / empty : 0;
}
BENCHMARK(BM_ShowcaseFrameAgainstEmptyScene)->Iterations(5)->Unit(benchmark::kMillisecond);

// One batch of n ghosts placed and faded out, per batch.
void BM_GhostBatch(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / ("pinata-bench-ghosts-" + std::to_string(::getpid()));
    auto e = MakeEngine(dir.string());
    GoSpriteGhost& ghosts = e->scene().CreateObject("Hub").AddComponent<GoSpriteGhost>();
    GameObject& target = e->scene().CreateObject("Target");
    target.AddComponent<SpriteRenderer>(Painter(8, 8).Fill(Color::White()).ToSprite());
    e->Frame(1.0 / 60);
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        ghosts.StartGhosting(&target, n, 1000, 0.1f);
        for (int i = 0; i < 8; ++i) // 0.1 s of fade at the 0.02 s step: 5 frames, and the removal
            e->Frame(1.0 / 60);
    }
    ghosts.StopAllGhosting();
    state.SetItemsProcessed(state.iterations() * n);
    e.reset();
    fs::remove_all(dir);
}
BENCHMARK(BM_GhostBatch)->Arg(3)->Arg(30)->Unit(benchmark::kMicrosecond);

} // namespace
