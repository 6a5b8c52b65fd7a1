#include "core/SoundSynth.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>

#include "platform/audio/AudioClip.h"

namespace {
constexpr double kRate = SoundSynth::kSampleRate;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

enum class Wave { Sine, Triangle, Square, Saw };

// Band-limited enough at these pitches: a few harmonics instead of hard edges, which alias into
// a harsh fizz at 22 kHz. The harmonics come from one sine and cosine by recurrence, which keeps
// start-up quick.
double Oscillator(Wave w, double s1, double c1) {
    if (w == Wave::Sine) return s1;
    const double c2 = 2 * c1;
    double h[8] = {0, s1};
    for (int k = 2; k < 8; ++k)
        h[k] = c2 * h[k - 1] - h[k - 2];
    switch (w) {
    case Wave::Sine:
        return s1;
    case Wave::Triangle:
        return h[1] - h[3] / 9 + h[5] / 25;
    case Wave::Square:
        return (h[1] + h[3] / 3 + h[5] / 5 + h[7] / 7) * 0.8;
    case Wave::Saw:
        return (h[1] - h[2] / 2 + h[3] / 3 - h[4] / 4 + h[5] / 5) * 0.6;
    }
    return 0.0;
}

struct Note {
    double start = 0;    // seconds into the clip
    double length = 0.1; // seconds
    double freq = 440;   // Hz at the start
    double freqEnd = 0;  // Hz at the end; 0 keeps the pitch
    double amp = 0.5;
    double attack = 0.005; // seconds of fade-in, so nothing clicks
    double decay = 0;      // exponential decay rate per second; 0 holds
    Wave wave = Wave::Sine;
    double vibratoHz = 0, vibratoDepth = 0; // depth in fractions of the pitch
};

class Clip {
public:
    explicit Clip(double seconds) : s_(static_cast<size_t>(seconds * kRate), 0.0f) {}

    void Add(const Note& n) {
        const size_t from = static_cast<size_t>(n.start * kRate);
        const size_t count = static_cast<size_t>(n.length * kRate);
        const double release = std::min(0.01, n.length / 4); // short fade-out against clicks
        // Sweep and decay advance by a constant factor per sample rather than a pow/exp each.
        const double sweep = n.freqEnd > 0 ? std::pow(n.freqEnd / n.freq, 1.0 / (n.length * kRate)) : 1.0;
        const double fall = std::exp(-n.decay / kRate);
        // A steady pitch turns a phasor instead of calling sin and cos for every sample.
        const bool steady = sweep == 1.0 && n.vibratoHz <= 0;
        const double stepCos = std::cos(kTwoPi * n.freq / kRate), stepSin = std::sin(kTwoPi * n.freq / kRate);
        double phase = 0, f = n.freq, decayed = 1, pc = 1, ps = 0;
        for (size_t i = 0; i < count && from + i < s_.size(); ++i, f *= sweep, decayed *= fall) {
            const double t = i / kRate;
            double fi = f;
            if (n.vibratoHz > 0) fi *= 1 + n.vibratoDepth * std::sin(kTwoPi * n.vibratoHz * t);
            if (steady) {
                const double c = pc * stepCos - ps * stepSin;
                ps = ps * stepCos + pc * stepSin;
                pc = c;
            } else {
                phase += kTwoPi * fi / kRate;
                if (phase > kTwoPi) phase -= kTwoPi;
                pc = std::cos(phase);
                ps = std::sin(phase);
            }
            const double env =
                decayed * std::min(1.0, t / n.attack) * std::min(1.0, (n.length - t) / release);
            s_[from + i] += static_cast<float>(n.amp * env * Oscillator(n.wave, ps, pc));
        }
    }

    // Filtered noise burst; brightness 0..1 (one-pole low-pass coefficient).
    void Noise(double start, double length, double amp, double decay, double brightness) {
        const size_t from = static_cast<size_t>(start * kRate);
        const size_t count = static_cast<size_t>(length * kRate);
        double low = 0;
        for (size_t i = 0; i < count && from + i < s_.size(); ++i) {
            seed_ = seed_ * 6364136223846793005ull + 1442695040888963407ull;
            const double white = static_cast<double>(seed_ >> 11) / 9007199254740992.0 * 2 - 1;
            low += brightness * (white - low);
            const double t = i / kRate;
            const double env = std::exp(-decay * t) * std::min(1.0, (length - t) / 0.003);
            s_[from + i] += static_cast<float>(amp * env * low);
        }
    }

    std::shared_ptr<engine::AudioClip> Make(std::string name) {
        return engine::AudioClip::FromSamples(std::move(name), std::move(s_), SoundSynth::kSampleRate);
    }

private:
    std::vector<float> s_;
    uint64_t seed_ = 0x5eed; // fixed: the same sounds every start
};

double Hz(int midi) {
    return 440.0 * std::pow(2.0, (midi - 69) / 12.0);
}

// A bright rising arpeggio: the descent begins.
std::shared_ptr<engine::AudioClip> StartGame() {
    Clip c(0.42);
    const int notes[] = {72, 76, 79, 84};
    for (int i = 0; i < 4; ++i)
        c.Add({.start = i * 0.07,
               .length = 0.2,
               .freq = Hz(notes[i]),
               .amp = 0.28,
               .decay = 10,
               .wave = Wave::Triangle});
    c.Noise(0, 0.3, 0.08, 8, 0.3); // a breath of air under it
    return c.Make("StartGame");
}

// A bubbly pop for a candy: a quick upward blip.
std::shared_ptr<engine::AudioClip> ItemCollection() {
    Clip c(0.1);
    c.Add({.length = 0.1, .freq = 500, .freqEnd = 1400, .amp = 0.6, .attack = 0.002, .decay = 35});
    return c.Make("ItemCollection");
}

// A bell chime for the rare item: two inharmonic-partial strikes, the second higher.
std::shared_ptr<engine::AudioClip> RareItem() {
    Clip c(0.75);
    const double strikes[][2] = {{0.0, Hz(88)}, {0.09, Hz(95)}};
    for (const auto& s : strikes) {
        c.Add({.start = s[0], .length = 0.65, .freq = s[1], .amp = 0.28, .attack = 0.002, .decay = 6});
        c.Add({.start = s[0], .length = 0.4, .freq = s[1] * 2.76, .amp = 0.1, .attack = 0.002, .decay = 12});
        c.Add({.start = s[0], .length = 0.25, .freq = s[1] * 5.4, .amp = 0.05, .attack = 0.002, .decay = 20});
    }
    return c.Make("RareItem");
}

// A heavy thud for the obstacle: a falling low sine with a dull knock of noise.
std::shared_ptr<engine::AudioClip> ReviveOffer() {
    Clip c(0.3);
    c.Add({.length = 0.3, .freq = 140, .freqEnd = 45, .amp = 0.8, .attack = 0.002, .decay = 14});
    c.Noise(0, 0.06, 0.35, 50, 0.15);
    return c.Make("ReviveOffer");
}

// A wobbly falling boing for the pinata's last twitch.
std::shared_ptr<engine::AudioClip> TwitchEnd() {
    Clip c(0.32);
    c.Add({.length = 0.32,
           .freq = 420,
           .freqEnd = 180,
           .amp = 0.45,
           .decay = 7,
           .wave = Wave::Triangle,
           .vibratoHz = 18,
           .vibratoDepth = 0.06});
    return c.Make("TwitchEnd");
}

// An urgent double tick, like a clock running out.
std::shared_ptr<engine::AudioClip> RushRV() {
    Clip c(0.24);
    for (double at : {0.0, 0.12}) {
        c.Add({.start = at,
               .length = 0.05,
               .freq = 1760,
               .amp = 0.35,
               .attack = 0.001,
               .decay = 70,
               .wave = Wave::Square});
        c.Noise(at, 0.012, 0.25, 200, 0.8);
    }
    return c.Make("RushRV");
}

// A warm rising sweep with a major chord: back in the game.
std::shared_ptr<engine::AudioClip> Revive() {
    Clip c(0.6);
    c.Add({.length = 0.3,
           .freq = Hz(60),
           .freqEnd = Hz(72),
           .amp = 0.25,
           .attack = 0.02,
           .wave = Wave::Triangle});
    for (int n : {72, 76, 79})
        c.Add(
            {.start = 0.28, .length = 0.32, .freq = Hz(n), .amp = 0.16, .decay = 5, .wave = Wave::Triangle});
    return c.Make("Revive");
}

// A short brass-like fanfare: ta-ta-ta-taaa.
std::shared_ptr<engine::AudioClip> Triple() {
    Clip c(0.9);
    const struct {
        double at, len;
        int midi;
    } notes[] = {{0.0, 0.11, 67}, {0.12, 0.11, 67}, {0.24, 0.11, 72}, {0.36, 0.5, 76}};
    for (const auto& n : notes) {
        c.Add({.start = n.at,
               .length = n.len,
               .freq = Hz(n.midi),
               .amp = 0.22,
               .attack = 0.015,
               .decay = 3,
               .wave = Wave::Saw,
               .vibratoHz = n.len > 0.3 ? 6.0 : 0.0,
               .vibratoDepth = 0.006});
        c.Add({.start = n.at,
               .length = n.len,
               .freq = Hz(n.midi - 12),
               .amp = 0.12,
               .attack = 0.015,
               .decay = 3,
               .wave = Wave::Triangle});
    }
    return c.Make("Triple");
}

// A soft, short tick for buttons and panels.
std::shared_ptr<engine::AudioClip> Click() {
    Clip c(0.04);
    c.Add({.length = 0.04, .freq = 1800, .freqEnd = 1200, .amp = 0.3, .attack = 0.001, .decay = 120});
    c.Noise(0, 0.01, 0.15, 300, 0.4);
    return c.Make("Click");
}

// A low two-pulse buzz: not allowed.
std::shared_ptr<engine::AudioClip> Error() {
    Clip c(0.36);
    for (double at : {0.0, 0.19}) {
        c.Add({.start = at, .length = 0.15, .freq = 110, .amp = 0.3, .attack = 0.004, .wave = Wave::Square});
        c.Add({.start = at, .length = 0.15, .freq = 116.5, .amp = 0.25, .attack = 0.004, .wave = Wave::Saw});
    }
    return c.Make("Error");
}

// A cash register: the drawer's clack, then the ka-ching of two bright bells.
std::shared_ptr<engine::AudioClip> Upgrade() {
    Clip c(0.7);
    c.Noise(0, 0.05, 0.5, 60, 0.5);
    c.Noise(0.06, 0.04, 0.3, 80, 0.6);
    for (double f : {Hz(100), Hz(103)}) {
        c.Add({.start = 0.1, .length = 0.6, .freq = f, .amp = 0.2, .attack = 0.002, .decay = 7});
        c.Add({.start = 0.1, .length = 0.3, .freq = f * 2.4, .amp = 0.06, .attack = 0.002, .decay = 14});
    }
    return c.Make("Upgrade");
}
std::vector<std::shared_ptr<engine::AudioClip>> MakeEffects() {
    return {StartGame(), ItemCollection(), RareItem(), ReviveOffer(), TwitchEnd(), RushRV(),
            Revive(),    Triple(),         Click(),    Error(),       Upgrade()};
}

std::shared_ptr<engine::AudioClip> MakeMusic() {
    // Four bars of C, Am, F, G at 120 beats a minute: a soft bass and a plucked arpeggio. Every
    // note fades out inside the clip, so the loop point is silent on both sides of the seam.
    constexpr double beat = 0.5;
    Clip c(16 * beat);
    const int roots[] = {48, 45, 41, 43};
    const int chords[][3] = {{60, 64, 67}, {57, 60, 64}, {57, 60, 65}, {59, 62, 67}};
    for (int bar = 0; bar < 4; ++bar) {
        const double at = bar * 4 * beat;
        c.Add({.start = at,
               .length = 2 * beat - 0.02,
               .freq = Hz(roots[bar]),
               .amp = 0.16,
               .attack = 0.02,
               .decay = 1.5,
               .wave = Wave::Triangle});
        c.Add({.start = at + 2 * beat,
               .length = 2 * beat - 0.02,
               .freq = Hz(roots[bar]),
               .amp = 0.13,
               .attack = 0.02,
               .decay = 1.5,
               .wave = Wave::Triangle});
        const int pattern[] = {0, 1, 2, 1, 0, 1, 2, 1};
        for (int step = 0; step < 8; ++step)
            c.Add({.start = at + step * beat / 2,
                   .length = beat / 2 - 0.01,
                   .freq = Hz(chords[bar][pattern[step]] + (step == 2 || step == 6 ? 12 : 0)),
                   .amp = 0.09,
                   .attack = 0.003,
                   .decay = 7,
                   .wave = Wave::Sine});
    }
    return c.Make("bgm");
}

// Clips made ahead on another thread, each taken once by the next scene that asks.
struct Ahead {
    std::mutex m;
    std::condition_variable made;
    bool making = false;
    bool haveEffects = false, haveMusic = false;
    std::vector<std::shared_ptr<engine::AudioClip>> effects;
    std::shared_ptr<engine::AudioClip> music;
};

Ahead& MadeAhead() {
    static Ahead a;
    return a;
}

// What was made ahead, once it is done, for the first caller; nullopt when it is not there.
template <class T> std::optional<T> TakeAhead(bool Ahead::*have, T Ahead::*made) {
    Ahead& a = MadeAhead();
    std::unique_lock lock(a.m);
    a.made.wait(lock, [&a] { return !a.making; });
    if (!(a.*have)) return std::nullopt;
    a.*have = false;
    return std::move(a.*made);
}
} // namespace

std::future<void> SoundSynth::MakeAhead() {
    Ahead& a = MadeAhead();
    {
        std::lock_guard lock(a.m);
        if (a.making) return {};
        a.making = true;
    }
    auto finish = [&a](auto effects, auto music) {
        std::lock_guard lock(a.m);
        a.effects = std::move(effects);
        a.music = std::move(music);
        a.haveEffects = a.haveMusic = a.music != nullptr;
        a.making = false;
        a.made.notify_all();
    };
    try {
        return std::async(std::launch::async, [finish] {
            try {
                finish(MakeEffects(), MakeMusic());
            } catch (...) {
                finish(std::vector<std::shared_ptr<engine::AudioClip>>{},
                       std::shared_ptr<engine::AudioClip>{});
            }
        });
    } catch (...) { // no thread to be had: each scene makes its own as before
        finish(std::vector<std::shared_ptr<engine::AudioClip>>{}, std::shared_ptr<engine::AudioClip>{});
        return {};
    }
}

std::vector<std::shared_ptr<engine::AudioClip>> SoundSynth::Effects() {
    if (auto made = TakeAhead(&Ahead::haveEffects, &Ahead::effects)) return std::move(*made);
    return MakeEffects();
}

std::shared_ptr<engine::AudioClip> SoundSynth::Music() {
    if (auto made = TakeAhead(&Ahead::haveMusic, &Ahead::music)) return std::move(*made);
    return MakeMusic();
}
