// One physics step as the game runs it: a field of item triggers without rigidbodies and the
// player's dynamic body passing through them.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/base/Log.h"
#include "platform/engine/Engine.h"
#include "platform/physics/CircleCollider2D.h"
#include "platform/physics/PhysicsWorld.h"
#include "platform/physics/Rigidbody2D.h"

using namespace engine;

namespace {

struct Field {
    Engine e;
    std::vector<GameObject*> items;
    GameObject* player = nullptr;
    int hits = 0;

    struct Counter : Component {
        int* hits;
        explicit Counter(int* h) : hits(h) {}
        void OnTriggerEnter2D(Collider2D&) override { ++*hits; }
    };

    explicit Field(int count) {
        Log::SetEnabled(false);
        for (int i = 0; i < count; ++i) {
            auto& o = e.scene().CreateObject("item");
            o.transform().localPosition = {static_cast<float>(i % 5) * 1.5f - 3,
                                           static_cast<float>(i / 5) * 1.5f};
            o.AddComponent<CircleCollider2D>(0.4f).isTrigger = true;
            items.push_back(&o);
        }
        player = &e.scene().CreateObject("player");
        auto& rb = player->AddComponent<Rigidbody2D>();
        rb.gravityScale = 0;
        rb.SetVelocity({0, 7});
        player->AddComponent<CircleCollider2D>(0.5f);
        player->AddComponent<Counter>(&hits);
        e.Frame(0.02); // builds every shape
    }

    // Keeps the player inside the field, so contacts keep beginning.
    void Wrap() {
        Vector3& p = player->transform().localPosition;
        if (p.y > 15) p.y = -1;
    }
};

void BM_PhysicsStep(benchmark::State& state) {
    Field f(static_cast<int>(state.range(0)));
    PhysicsWorld& world = f.e.physics();
    for (auto _ : state) {
        world.Step(0.02f);
        world.DeliverContacts();
        f.Wrap();
    }
    state.counters["contacts/step"] = benchmark::Counter(f.hits, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PhysicsStep)->Arg(50);

// The items drift by transform every step, as they do in play: each one is pushed into the world.
void BM_PhysicsStepMovingTriggers(benchmark::State& state) {
    Field f(static_cast<int>(state.range(0)));
    PhysicsWorld& world = f.e.physics();
    float dx = 0.01f;
    for (auto _ : state) {
        for (GameObject* o : f.items)
            o->transform().localPosition.x += dx;
        dx = -dx;
        world.Step(0.02f);
        world.DeliverContacts();
        f.Wrap();
    }
    state.counters["contacts/step"] = benchmark::Counter(f.hits, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PhysicsStepMovingTriggers)->Arg(50);

// The whole frame, timed so that it holds exactly one step.
void BM_FrameWithOneStep(benchmark::State& state) {
    Field f(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        f.e.Frame(Clock::kFixedStep);
        f.Wrap();
    }
    state.counters["contacts/frame"] = benchmark::Counter(f.hits, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FrameWithOneStep)->Arg(50);

} // namespace
