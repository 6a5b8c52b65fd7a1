// The anti-tamper guard's two checks on a started game: the routine's check (about once a second:
// every protected value and the published record) and the check inside every transaction (that,
// and the stored document's seal under the device key).
#include <benchmark/benchmark.h>

#include <filesystem>

#include <unistd.h>

#include "app/Launcher.h"
#include "backend/CloudSaveSystem.h"
#include "backend/SystemMaster.h"
#include "platform/engine/Engine.h"
#include "providers/backend/EmbeddedStore.h"
#include "services/AntiTamperGuard.h"

using namespace engine;
namespace fs = std::filesystem;

namespace {
// A whole game without audio in its own data directory, run until its data has loaded. The
// player's stored document is fetched once, so no store access falls into the timed loops.
struct StartedGame {
    std::string dir;
    std::unique_ptr<Engine> e;
    DocValue stored;

    StartedGame() {
        dir = (fs::temp_directory_path() / ("pinata-bench-guard-" + std::to_string(::getpid()))).string();
        // Process ids come round again, and a directory left by an earlier run would bring its old
        // record into this one.
        fs::remove_all(dir);
        EngineOptions o;
        o.dataPath = dir;
        o.audio = AudioMode::None;
        e = std::make_unique<Engine>(o);
        app::DeclareSettings(e->settings());
        app::BuildScene(*e);
        // Loading advances with the frames, so they are driven by hand at a 60th of a second each.
        // There is no time limit.
        while (SystemMaster::dataUpdateState != SystemMaster::DataUpdateState::updated) {
            e->input().BeginFrame();
            e->Frame(1.0 / 60);
        }
        e->backend()->WaitIdle();
        EmbeddedStore store(EmbeddedStore::DefaultPath(dir));
        stored = store.Get("GameData/" + CloudSaveSystem::userId()).value.fields;
    }
    ~StartedGame() {
        // Members are destroyed only after this body, so the engine is released by hand before its
        // directory is deleted.
        e.reset();
        fs::remove_all(dir);
    }
};

void BM_GuardPerSecondCheck(benchmark::State& state) {
    StartedGame g;
    AntiTamperGuard* guard = AntiTamperGuard::Instance();
    for (auto _ : state)
        guard->CheckNow();
    // Looked at once after the loop, which keeps it out of the timing.
    if (!guard->suspected().empty()) state.SkipWithError("the honest game tripped the guard");
}
BENCHMARK(BM_GuardPerSecondCheck)->Unit(benchmark::kMicrosecond);

void BM_GuardPerTransactionCheck(benchmark::State& state) {
    StartedGame g;
    AntiTamperGuard* guard = AntiTamperGuard::Instance();
    // Built before the loop so its allocation is not timed.
    const std::vector<std::string> report = {"TotalCurrency"};
    for (auto _ : state) {
        auto v = guard->CheckTransaction(g.stored, "wk", report);
        // Keeps the compiler from dropping a result that is otherwise barely used.
        benchmark::DoNotOptimize(v);
        if (v.intervene) state.SkipWithError("the honest game tripped the guard");
    }
}
BENCHMARK(BM_GuardPerTransactionCheck)->Unit(benchmark::kMicrosecond);
} // namespace
