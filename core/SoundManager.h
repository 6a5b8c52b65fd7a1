#pragma once
// The game's single player of sound effects. For now a request is only recorded in the trace; the
// clip registry, the source pool and the mute switch come with the sound work.
#include <string>

#include "platform/Component.h"

class SoundManager : public engine::Component {
public:
    // How much volume and pitch are varied per request, so repeated effects differ a little.
    enum class Rnd { None = 0, Low = 1, Mid = 2, High = 3 };

    static SoundManager* Instance() { return instance; }
    void Awake() override { instance = this; }
    void OnDestroy() override {
        if (instance == this) instance = nullptr;
    }

    void PlaySound(const std::string& key, Rnd randomization, float volume, bool loop, float pitch);

private:
    static SoundManager* instance;
};
