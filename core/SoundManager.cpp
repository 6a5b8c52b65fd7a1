#include "core/SoundManager.h"

#include "platform/Trace.h"

SoundManager* SoundManager::instance = nullptr;

void SoundManager::PlaySound(const std::string& key, Rnd randomization, float volume, bool loop,
                             float pitch) {
    engine::Trace::Event("sound_request", {{"key", key},
                                           {"rnd", static_cast<int>(randomization)},
                                           {"volume", volume},
                                           {"loop", loop},
                                           {"pitch", pitch}});
}
