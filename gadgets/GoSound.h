#pragma once
// The toolkit's sound player: clips by name on a pool of sources built once, with a little random
// variation, and two switches remembered on this machine, one for effects and one for the music.
// Nothing in the game calls it; buttons and other scripts do.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "backend/LocalSaveData.h"
#include "platform/base/Object.h"
#include "platform/scene/Component.h"
#include "platform/scene/Routine.h"

namespace engine {
class AudioClip;
class AudioSource;
class Image;
class Sprite;
} // namespace engine

class GoSound : public engine::Component {
public:
    // How much volume and pitch are varied per request.
    enum class Rnd { None = 0, Low = 1, Mid = 2, High = 3 };

    static GoSound* Instance() { return instance; }
    void Awake() override { instance = this; }
    void Start() override;
    void OnDisable() override;
    void OnDestroy() override {
        if (instance == this) instance = nullptr;
    }

    // Plays the clip registered under key at pitch 1, varied by `randomization`. A request that
    // cannot be served (unknown key, effects muted, every source busy) is dropped, never queued.
    void PlaySound(const std::string& key, Rnd randomization, float volume, bool loop);
    // For the two buttons; each remembers its switch in the settings file.
    void ToggleSounds();
    void ToggleMusic();

    // Scene settings.
    engine::Weak<engine::AudioSource> bgm; // follows the music switch only
    std::vector<std::shared_ptr<engine::AudioClip>> audioClips;
    int32_t poolSize = 20;
    engine::Weak<engine::Image> sound_Image;
    engine::Weak<engine::Image> music_Image;
    std::shared_ptr<engine::Sprite> sound_On;
    std::shared_ptr<engine::Sprite> sound_Off;
    std::shared_ptr<engine::Sprite> music_On;
    std::shared_ptr<engine::Sprite> music_Off;

    bool isSoundsMute = false;
    bool isMusicMute = false;

private:
    void RegisterAudioClips();
    void InitializeAudiosourcePool();
    std::pair<float, float> RandomizedVolumePitch(Rnd randomization, float volume);
    engine::Routine ReturnToPool(engine::AudioSource* source);
    void SetMuteState();

    std::map<std::string, std::shared_ptr<engine::AudioClip>> _soundDictionary;
    std::deque<engine::AudioSource*> _audioPool; // idle ones of our own children, never destroyed before us
    std::vector<engine::AudioSource*> _pooledSources; // all of them, idle or busy
    LocalSaveData localSaveData;

    static GoSound* instance;
};
