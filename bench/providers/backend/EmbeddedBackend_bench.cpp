/*
 * Times counter transactions on an engine that runs the embedded backend, from the call to the
 * completion callback. Both benchmarks queue work with Increment and then step frames until the
 * counter that the callbacks raise reaches a target. One measures the latency of single
 * transactions on the same document, the other the throughput of 1000 queued together on documents
 * of their own. Failed transactions count as finished too, so the loops still end and the failures
 * show up in a counter.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/engine/Engine.h"
#include "platform/sdk/BackendSdk.h"
#include "providers/backend/EmbeddedBackend.h"

namespace {
// On the real disk (not a RAM file system), so that every commit pays for its sync.
std::string BenchDir() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR is treated like an unset one, and both fall back to /tmp.
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/embedded_backend_bench.XXXXXX";
    // mkdtemp writes the unique name over the X characters in place, so it needs a writable,
    // null-terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    return buf.data();
}

struct BenchBackend {
    // Declared before engine because members are initialized in this order, and the engine's
    // options read dir.
    std::string dir = BenchDir();
    engine::Engine engine{[this] {
        engine::EngineOptions o;
        o.audio = engine::AudioMode::None;
        o.dataPath = dir;
        return o;
    }()};
    engine::BackendSdk* backend;
    BenchBackend() {
        engine.SetBackend(std::make_unique<engine::EmbeddedBackend>());
        backend = engine.backend();
    }
    ~BenchBackend() {
        // The engine member outlives this destructor body, so the backend is detached here, before
        // its directory is deleted.
        engine.SetBackend(nullptr);
        std::filesystem::remove_all(dir);
    }

    // Get + Update + Complete of a counter document; done() counts finished transactions.
    void Increment(const std::string& path, int* finished, int* failed) {
        // A missing document counts as 0 and is created with n = 1; an existing one with n = 4 is
        // updated to 5. The two pointers are written when the result arrives, so they must stay
        // valid until then.
        backend->RunTransaction(
            [path](engine::Transaction& t) {
                t.Get(path, [&t, path](engine::BackendResult<engine::DocumentSnapshot> r) {
                    const int64_t n = r.value.exists ? r.value.Get("n").get<int64_t>() : 0;
                    if (r.value.exists)
                        t.Update(path, {{"n", n + 1}});
                    else
                        t.Set(path, {{"n", n + 1}}, false);
                    t.Complete();
                });
            },
            [finished, failed](engine::BackendResult<bool> r) {
                ++*finished;
                if (!r.ok()) ++*failed;
            });
    }
    void FramesUntil(const int& finished, int target) {
        while (finished < target)
            engine.Frame(1.0 / 60);
    }
};
} // namespace

// One transaction at a time, frames run back to back until it completes; each commit is synced.
static void BM_EmbeddedTransactionDurable(benchmark::State& state) {
    BenchBackend b;
    int finished = 0, failed = 0;
    // This untimed transaction creates the document, so the timed ones take the update branch.
    b.Increment("bench/counter", &finished, &failed);
    b.FramesUntil(finished, 1);
    std::vector<double> seconds;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Read before queuing, so the target holds whenever the callback runs.
        const int target = finished + 1;
        b.Increment("bench/counter", &finished, &failed);
        b.FramesUntil(finished, target);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(s);
        seconds.push_back(s);
    }
    std::sort(seconds.begin(), seconds.end());
    state.counters["median_us"] = seconds[seconds.size() / 2] * 1e6;
    // With 1000 sorted samples the median is index 500 and the p99 is index 990; the min keeps the
    // index inside the vector.
    state.counters["p99_us"] = seconds[std::min(seconds.size() - 1, seconds.size() * 99 / 100)] * 1e6;
    state.counters["failed"] = failed;
}
BENCHMARK(BM_EmbeddedTransactionDurable)->UseManualTime()->Iterations(1000)->Unit(benchmark::kMicrosecond);

// 1,000 transactions on distinct documents queued in one go, until the last completes.
static void BM_EmbeddedTransactionBurst(benchmark::State& state) {
    BenchBackend b;
    int finished = 0, failed = 0, round = 0;
    for (auto _ : state) {
        const int target = finished + 1000;
        // The round number gives each iteration new documents: burst0/d0 in the first, burst1/d0
        // in the second. All of these transactions therefore create their document.
        for (int i = 0; i < 1000; ++i)
            b.Increment("burst" + std::to_string(round) + "/d" + std::to_string(i), &finished, &failed);
        b.FramesUntil(finished, target);
        ++round;
    }
    state.counters["transactions_per_s"] =
        benchmark::Counter(1000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["failed"] = failed;
}
BENCHMARK(BM_EmbeddedTransactionBurst)->Iterations(5)->Unit(benchmark::kMillisecond);
