#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "app/Launcher.h"
#include "backend/CloudSaveSystem.h"
#include "backend/SystemMaster.h"
#include "core/GameManager.h"
#include "platform/base/Log.h"
#include "platform/engine/Engine.h"

using namespace engine;
namespace fs = std::filesystem;

namespace {
using Clock = std::chrono::steady_clock;

std::string BenchDir(const std::string& name) {
    fs::path p = fs::temp_directory_path() / ("pinata-bench-" + name + "-" + std::to_string(::getpid()));
    return p.string();
}

std::unique_ptr<Engine> MakeGame(const std::string& dir) {
    EngineOptions o;
    o.dataPath = dir;
    o.audio = AudioMode::None;
    auto e = std::make_unique<Engine>(o);
    app::DeclareSettings(e->settings());
    app::BuildScene(*e);
    return e;
}

// Frames as fast as they come until the predicate holds.
void Pump(Engine& e, const std::function<bool()>& done) {
    while (!done()) {
        e.input().BeginFrame();
        e.Frame(1.0 / 60);
    }
}

bool Started() {
    return SystemMaster::dataUpdateState == SystemMaster::DataUpdateState::updated;
}

void BM_StartupNewPlayer(benchmark::State& state) {
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string dir = BenchDir("new") + "-" + std::to_string(n++);
        fs::remove_all(dir);
        state.ResumeTiming();
        auto e = MakeGame(dir);
        Pump(*e, Started);
        state.PauseTiming();
        e.reset();
        fs::remove_all(dir);
        state.ResumeTiming();
    }
}

void BM_StartupReturningPlayer(benchmark::State& state) {
    const std::string dir = BenchDir("returning");
    fs::remove_all(dir);
    {
        auto e = MakeGame(dir);
        Pump(*e, Started);
    }
    for (auto _ : state) {
        auto e = MakeGame(dir);
        Pump(*e, Started);
        state.PauseTiming();
        e.reset();
        state.ResumeTiming();
    }
    fs::remove_all(dir);
}

void Modify(ChangeList mods) {
    (void)GameManager::Instance()->StartRoutine(CloudSaveSystem::Instance()->SafeModify(std::move(mods)));
}

// SafeModify from its start to its end, one at a time, with durable commits.
void BM_SafeModifyLatency(benchmark::State& state) {
    const std::string dir = BenchDir("latency");
    fs::remove_all(dir);
    auto e = MakeGame(dir);
    Pump(*e, Started);
    std::vector<double> us;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        Modify({{"TotalCurrency", 1}});
        Pump(*e, [] { return !CloudSaveSystem::inTransaction; });
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    if (!us.empty()) {
        state.counters["median_us"] = us[us.size() / 2];
        state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    }
    e.reset();
    fs::remove_all(dir);
}

// A burst of transactions queued at once, run to the last.
void BM_SafeModifyBurst(benchmark::State& state) {
    const std::string dir = BenchDir("burst");
    fs::remove_all(dir);
    auto e = MakeGame(dir);
    Pump(*e, Started);
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const int32_t before = CloudSaveSystem::cloudSaveData->TotalCurrency;
        for (int i = 0; i < n; ++i)
            Modify({{"TotalCurrency", 1}});
        Pump(*e, [&] { return CloudSaveSystem::cloudSaveData->TotalCurrency == before + n; });
    }
    state.SetItemsProcessed(state.iterations() * n);
    e.reset();
    fs::remove_all(dir);
}
} // namespace

BENCHMARK(BM_StartupNewPlayer)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_StartupReturningPlayer)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_SafeModifyLatency)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_SafeModifyBurst)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);
