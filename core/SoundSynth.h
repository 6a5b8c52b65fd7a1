#pragma once
// The game's sounds, made in code at start-up instead of shipped as files: short mono effects,
// one per name the game asks for, and a looping music bed.
#include <future>
#include <memory>
#include <vector>

namespace engine {
class AudioClip;
}

class SoundSynth {
public:
    SoundSynth() = delete;

    // Low enough to make everything in a few milliseconds, high enough for the chimes.
    static constexpr int kSampleRate = 22050;

    // "StartGame", "ItemCollection", "RareItem", "ReviveOffer", "TwitchEnd", "RushRV", "Revive",
    // "Triple", "Click", "Error", "Upgrade", in that order.
    static std::vector<std::shared_ptr<engine::AudioClip>> Effects();
    // "bgm": a few bars that repeat without a seam when played looping.
    static std::shared_ptr<engine::AudioClip> Music();
    // Starts making the same clips on a thread of their own, so a window's start-up can make
    // them while it waits on the display; the next Effects() and Music() take them (waiting if
    // need be) rather than making their own. The future is that thread: hold it until the
    // scene is built or the launch given up.
    static std::future<void> MakeAhead();
};
