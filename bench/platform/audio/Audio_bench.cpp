/*
 * Measures the audio layer on a loopback engine: starting and stopping one source, and advancing
 * the mix with 1, 8 or 32 sources playing. Both feed on the same generated tone, so no sound file
 * is needed.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "platform/audio/AudioClip.h"
#include "platform/audio/AudioDevice.h"
#include "platform/audio/AudioSource.h"
#include "platform/engine/Engine.h"

namespace {
std::shared_ptr<engine::AudioClip> BenchTone() {
    // 22050 samples at 44100 Hz last half a second, which is exactly 220 cycles of 440 Hz, so the
    // looped tone joins without a jump.
    std::vector<float> s(22050);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * i / 44100.0));
    return engine::AudioClip::FromSamples("tone", std::move(s), 44100);
}

engine::EngineOptions Loopback() {
    engine::EngineOptions o;
    o.audio = engine::AudioMode::Loopback;
    return o;
}
} // namespace

// The path every button tap takes; after the first Play it should not allocate.
static void BM_AudioSourcePlayOnIdleSource(benchmark::State& state) {
    engine::Engine e{Loopback()};
    auto& s = e.scene().CreateObject("speaker").AddComponent<engine::AudioSource>(
        engine::AudioSourceDef{.clip = BenchTone()});
    s.Play();
    s.Stop();
    for (auto _ : state) {
        s.Play();
        // Stopping each time makes the next Play start from an idle source again.
        s.Stop();
    }
}
BENCHMARK(BM_AudioSourcePlayOnIdleSource);

// One 60 Hz frame of loopback rendering with this many looping sources.
static void BM_AudioAdvanceOneFrame(benchmark::State& state) {
    engine::Engine e{Loopback()};
    auto clip = BenchTone();
    for (int i = 0; i < state.range(0); ++i) {
        // Looping keeps the load constant: the clip would otherwise run out after 30 advances of
        // 1/60 s.
        auto& s = e.scene().CreateObject("speaker").AddComponent<engine::AudioSource>(
            engine::AudioSourceDef{.clip = clip, .loop = true});
        s.Play();
    }
    for (auto _ : state)
        e.audio().Advance(1.0 / 60.0);
}
BENCHMARK(BM_AudioAdvanceOneFrame)->Arg(1)->Arg(8)->Arg(32);
