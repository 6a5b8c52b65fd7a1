#include <benchmark/benchmark.h>

#include "platform/engine/Engine.h"

using namespace engine;

namespace {
// A typical small behaviour: a little work each frame and a routine that waits frame by frame.
class Spinner : public Component {
public:
    float angle = 0;
    void Start() override { (void)StartRoutine(Loop()); }
    void Update() override { angle += Time::deltaTime(); }
    Routine Loop() {
        for (;;) {
            transform().localPosition.x += 0.001f;
            co_await NextFrame{};
        }
    }
};

void BM_HeadlessFrame(benchmark::State& state) {
    EngineOptions opts;
    opts.audio = AudioMode::None;
    Engine e(opts);
    for (int i = 0; i < state.range(0); ++i)
        e.scene().CreateObject("obj").AddComponent<Spinner>();
    e.Frame(1.0 / 60);
    for (auto _ : state)
        e.Frame(1.0 / 60);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
} // namespace

BENCHMARK(BM_HeadlessFrame)->Arg(0)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
