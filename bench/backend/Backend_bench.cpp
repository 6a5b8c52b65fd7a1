#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "app/Launcher.h"
#include "backend/CloudSaveSystem.h"
#include "backend/SystemMaster.h"
#include "bench/anchors/SqliteCommitAnchor.h"
#include "core/GameManager.h"
#include "platform/base/Clock.h"
#include "platform/base/Log.h"
#include "platform/base/Trace.h"
#include "platform/engine/Engine.h"
#include "platform/sdk/BackendSdk.h"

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

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// A save three ways, interleaved round by round on the same disk: the bare durable SQLite commit
// (the anchor), the SDK's transaction alone on a document of the same size, and SafeModify from
// the call to the routine's end, with frames run back to back on a 60 fps game clock. Untraced as
// a player's game runs; traced as tests and bots run it, which also tells the frames the save
// takes after its commit.
void BM_SafeModifyAgainstAnchor(benchmark::State& state, bool traced) {
    const std::string dir = BenchDir("anchor");
    fs::remove_all(dir);
    auto e = MakeGame(dir);
    Pump(*e, Started);
    // Past the applied-change ids the record keeps, so the document has the size it has in play.
    for (size_t i = 0; i <= CloudSaveSystem::kAppliedChangesKept; ++i) {
        Modify({{"TotalCurrency", 1}});
        Pump(*e, [] { return !CloudSaveSystem::inTransaction; });
    }
    engine::BackendSdk& sdk = engine::BackendSdk::Current();
    engine::DocValue document;
    sdk.GetDocument("GameData/" + CloudSaveSystem::userId(),
                    [&](engine::BackendResult<engine::DocumentSnapshot> r) { document = r.value.fields; });
    Pump(*e, [&] { return !document.is_null(); });
    SqliteCommitAnchor anchor(dir + "/anchor.sqlite3", document);
    const std::string sdkPath = "Bench/transaction";
    bool sdkDone = false;
    sdk.SetDocument(sdkPath, document, false, [&](engine::BackendResult<bool>) { sdkDone = true; });
    Pump(*e, [&] { return sdkDone; });

    // The frame in which the SDK handed SafeModify's commit back to the main thread.
    int64_t commitFrame = -1;
    if (traced)
        e->trace().SetListener([&](const nlohmann::json& ev) {
            if (ev.value("k", "") == "transaction_commit" && ev.value("outcome", "") == "ok")
                commitFrame = ev.value("f", int64_t{-1});
        });

    std::vector<double> anchorUs, sdkUs, callUs, routineUs, modifyUs, modifyFrames, afterCommit;
    int failed = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        anchor.Increment("TotalCurrency");
        anchorUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());

        sdkDone = false;
        t0 = Clock::now();
        sdk.RunTransaction(
            [&sdkPath](engine::Transaction& txn) {
                engine::Transaction* t = &txn;
                txn.Get(sdkPath, [t, &sdkPath](engine::BackendResult<engine::DocumentSnapshot> r) {
                    const int64_t n = r.value.Get("TotalCurrency").get<int64_t>();
                    engine::DocValue fields = r.value.fields;
                    fields["TotalCurrency"] = n + 1;
                    t->Update(sdkPath, std::move(fields));
                    t->Complete();
                });
            },
            [&](engine::BackendResult<bool> r) {
                sdkDone = true;
                failed += !r.ok();
            });
        Pump(*e, [&] { return sdkDone; });
        sdkUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());

        const int32_t before = CloudSaveSystem::cloudSaveData->TotalCurrency;
        const int64_t f0 = engine::Time::frameCount();
        commitFrame = -1;
        t0 = Clock::now();
        Modify({{"TotalCurrency", 1}});
        callUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        Pump(*e, [] { return !CloudSaveSystem::inTransaction; });
        modifyUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        routineUs.push_back(modifyUs.back() - callUs.back());
        // Counted in frames begun, the one that took the commit included.
        const int64_t end = engine::Time::frameCount();
        modifyFrames.push_back(static_cast<double>(end - f0));
        afterCommit.push_back(commitFrame < 0 ? -1.0 : static_cast<double>(end - commitFrame + 1));
        failed += CloudSaveSystem::cloudSaveData->TotalCurrency != before + 1;
    }
    e->trace().SetListener(nullptr);
    const double a = Median(anchorUs), s = Median(sdkUs), m = Median(modifyUs);
    state.counters["anchor_us"] = a;
    state.counters["sdk_us"] = s;
    state.counters["safemodify_us"] = m;
    // The call alone: the change kept in the outbox's memory, the routine's first step (the slot,
    // the overlay, the ping, the transaction's read sent); its file is written during the commit.
    state.counters["call_us"] = Median(callUs);
    // The routine alone, from the call's return to its end (the outbox file landed on the way).
    state.counters["routine_x"] = Median(routineUs) / a;
    state.counters["sdk_x"] = s / a;
    state.counters["safemodify_x"] = m / a;
    state.counters["safemodify_frames"] = Median(modifyFrames);
    if (traced)
        state.counters["frames_after_commit"] = *std::max_element(afterCommit.begin(), afterCommit.end());
    state.counters["failed"] = failed;
    state.counters["doc_bytes"] = static_cast<double>(document.dump().size());
    e.reset();
    fs::remove_all(dir);
}

// The same save with frames paced at 60 per second, as the window runs them: the frames it spans,
// and the frames from its commit landing on disk to its end (the landing counted as the frame that
// takes it up).
void BM_SafeModifyPacedFrames(benchmark::State& state) {
    const std::string dir = BenchDir("paced");
    fs::remove_all(dir);
    auto e = MakeGame(dir);
    Pump(*e, Started);
    int64_t commitFrame = -1;
    e->trace().SetListener([&](const nlohmann::json& ev) {
        if (ev.value("k", "") == "transaction_commit" && ev.value("outcome", "") == "ok")
            commitFrame = ev.value("f", int64_t{-1});
    });
    std::vector<double> frames, afterCommit;
    for (auto _ : state) {
        commitFrame = -1;
        const int64_t f0 = engine::Time::frameCount();
        Modify({{"TotalCurrency", 1}});
        auto next = Clock::now();
        while (CloudSaveSystem::inTransaction) {
            next += std::chrono::microseconds(16667);
            std::this_thread::sleep_until(next);
            e->input().BeginFrame();
            e->Frame(1.0 / 60);
        }
        const int64_t end = engine::Time::frameCount();
        frames.push_back(static_cast<double>(end - f0));
        afterCommit.push_back(commitFrame < 0 ? -1.0 : static_cast<double>(end - commitFrame + 1));
    }
    e->trace().SetListener(nullptr);
    state.counters["frames"] = Median(frames);
    state.counters["frames_after_commit"] = *std::max_element(afterCommit.begin(), afterCommit.end());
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
BENCHMARK_CAPTURE(BM_SafeModifyAgainstAnchor, untraced, false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(300);
BENCHMARK_CAPTURE(BM_SafeModifyAgainstAnchor, traced, true)->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(BM_SafeModifyPacedFrames)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_SafeModifyBurst)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);
