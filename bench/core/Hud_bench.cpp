/*
 * Measures three separate costs of the game's presentation: drawing a frame with the HUD up,
 * asking for a sound when the pool is full, and synthesising the sounds. The first two share a
 * helper that builds the real scene on an emptied data directory and runs it a few frames, because
 * they reach the UI and sound managers through their singletons. The third calls the synthesiser
 * directly and needs no engine.
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "app/Launcher.h"
#include "core/SoundManager.h"
#include "core/SoundSynth.h"
#include "core/UIManager.h"
#include "platform/engine/Engine.h"
#include "platform/frontend/HeadlessFrontEnd.h"
#include "platform/sdk/BackendSdk.h"
#include "platform/ui/Text.h"

using namespace engine;
namespace fs = std::filesystem;

namespace {
std::unique_ptr<Engine> Game(const std::string& name, AudioMode audio) {
    EngineOptions o;
    o.dataPath = (fs::temp_directory_path() / ("pinata-hud-bench-" + name + "-" + std::to_string(::getpid())))
                     .string();
    // Cleared before the Engine is constructed, so saved data from an earlier run cannot change
    // the scene.
    fs::remove_all(o.dataPath);
    o.audio = audio;
    auto e = std::make_unique<Engine>(o);
    app::DeclareSettings(e->settings());
    app::BuildScene(*e);
    // Waiting for the backend before each of the five frames lets finished requests be taken up
    // here, not in the timed loop.
    for (int i = 0; i < 5; ++i) {
        e->backend()->WaitIdle();
        e->Frame(1.0 / 60);
    }
    return e;
}

// One rendered frame of the run's HUD, with every label changing each frame or none of them.
void BM_HudFrame(benchmark::State& state) {
    const bool changing = state.range(0) != 0;
    auto e = Game(changing ? "changing" : "still", AudioMode::None);
    e->scene().Find("Gameplay")->SetActive(true);
    HeadlessFrontEnd fe;
    UIManager* ui = UIManager::Instance();
    Text* labels[] = {ui->currentHeight, ui->remainingCapacity, ui->duringEarned, ui->totalCurrency};
    int n = 0;
    for (auto _ : state) {
        // The counter never goes back, so no text repeats: with all four labels present the first
        // frame shows 1 to 4, the next 5 to 8.
        if (changing)
            for (Text* t : labels)
                if (t) t->SetText(std::to_string(++n));
        e->Frame(1.0 / 60);
        benchmark::DoNotOptimize(fe.RenderFrame(*e));
    }
    // A total for the whole run, not per frame; it stays 0 if the front end has no renderer.
    state.counters["label_renders"] = fe.renderer() ? fe.renderer()->labelRenders() : 0;
}

// A request while every pooled source is busy: dropped at once, nothing allocated on the way.
void BM_PlaySoundFullPool(benchmark::State& state) {
    auto e = Game("pool", AudioMode::Loopback);
    SoundManager* sound = SoundManager::Instance();
    for (int i = 0; i < 10; ++i)
        sound->PlaySound("Triple", SoundManager::Rnd::Low, 0.7f, false, 1);
    for (auto _ : state)
        sound->PlaySound("ItemCollection", SoundManager::Rnd::Mid, 0.7f, false, 1);
}

void BM_SoundSynthesis(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(SoundSynth::Effects());
        benchmark::DoNotOptimize(SoundSynth::Music());
    }
}
} // namespace

BENCHMARK(BM_HudFrame)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlaySoundFullPool)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_SoundSynthesis)->Unit(benchmark::kMillisecond);
