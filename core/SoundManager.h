#pragma once
// The game's single player of sound effects. Clips are looked up by name; effects play on a small
// pool of sources built once at start, and one switch (remembered on this machine) mutes it all.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "backend/LocalSaveData.h"
#include "platform/scene/Component.h"
#include "platform/scene/Routine.h"

namespace engine {
class AudioClip;
class AudioSource;
class Image;
class Sprite;
} // namespace engine

class SoundManager : public engine::Component {
public:
    // How much volume and pitch are varied per request, so repeated effects differ a little.
    enum class Rnd { None = 0, Low = 1, Mid = 2, High = 3 };

    static SoundManager* Instance() { return instance; }
    void Awake() override { instance = this; }
    void Start() override;
    void OnDestroy() override {
        if (instance == this) instance = nullptr;
    }

    // Plays the clip registered under key. A request that cannot be served (unknown key, muted,
    // every source busy) is dropped, never queued.
    void PlaySound(const std::string& key, Rnd randomization, float volume, bool loop, float pitch);
    // Bound to the sound button.
    void ToggleSounds();

    // Scene settings.
    engine::AudioSource* bgm = nullptr;
    std::vector<std::shared_ptr<engine::AudioClip>> audioClips;
    int32_t poolSize = 10;
    engine::Image* sound_Sprite = nullptr;
    std::shared_ptr<engine::Sprite> sound_On;
    std::shared_ptr<engine::Sprite> sound_Off;

    bool isSoundsMute = false;
    LocalSaveData localSaveData;

private:
    void RegisterAudioClips();
    void InitializeAudiosourcePool();
    std::pair<float, float> RandomizedVolumePitch(Rnd randomization, float volume, float pitch);
    engine::Routine ReturnToPool(engine::AudioSource* source);
    void SetMuteState();

    std::map<std::string, std::shared_ptr<engine::AudioClip>> _soundDictionary;
    std::deque<engine::AudioSource*> _audioPool;

    static SoundManager* instance;
};
