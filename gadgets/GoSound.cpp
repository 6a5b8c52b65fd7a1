#include "gadgets/GoSound.h"

#include <algorithm>

#include "backend/LocalSaveSystem.h"
#include "platform/audio/AudioClip.h"
#include "platform/audio/AudioSource.h"
#include "platform/base/Log.h"
#include "platform/base/Random.h"
#include "platform/scene/GameObject.h"
#include "platform/scene/Scene.h"
#include "platform/ui/Image.h"

GoSound* GoSound::instance = nullptr;

void GoSound::Start() {
    localSaveData = LocalSaveSystem::Load();
    isSoundsMute = localSaveData.muteSounds;
    isMusicMute = localSaveData.muteMusic;
    // Before the pool exists, so its sources start unmuted; nothing plays on them while muted.
    SetMuteState();
    RegisterAudioClips();
    InitializeAudiosourcePool();
}

void GoSound::RegisterAudioClips() {
    for (const auto& clip : audioClips) {
        if (!clip) continue;
        if (_soundDictionary.contains(clip->name())) {
            engine::Log::Warning("GoSound: " + clip->name() +
                                 " was assigned twice, Registration was ignored.");
            continue;
        }
        _soundDictionary.emplace(clip->name(), clip);
    }
}

void GoSound::InitializeAudiosourcePool() {
    for (int32_t i = 0; i < poolSize; ++i) {
        engine::GameObject& obj = gameObject().scene().CreateObject("AudioSource", &gameObject());
        engine::AudioSource& source = obj.AddComponent<engine::AudioSource>();
        _pooledSources.push_back(&source);
        _audioPool.push_back(&source);
    }
}

// Disabling ends the routines that would hand the busy sources back: they come back now, or the
// pool would shrink for good each time.
void GoSound::OnDisable() {
    for (engine::AudioSource* source : _pooledSources)
        if (std::find(_audioPool.begin(), _audioPool.end(), source) == _audioPool.end())
            _audioPool.push_back(source);
}

void GoSound::PlaySound(const std::string& key, Rnd randomization, float volume, bool loop) {
    // The key is checked first, so a wrong key is reported even while muted.
    const auto found = _soundDictionary.find(key);
    if (found == _soundDictionary.end()) {
        engine::Log::Warning("Sound with key " + key + " is not registered.");
        return;
    }
    if (isSoundsMute) return;
    if (_audioPool.empty()) return; // every source busy: the request is lost

    engine::AudioSource* source = _audioPool.front();
    _audioPool.pop_front();
    source->clip = found->second;
    const auto [v, p] = RandomizedVolumePitch(randomization, volume);
    source->volume = v;
    source->pitch = p;
    source->loop = loop;
    source->Play();
    if (loop || !isActiveAndEnabled()) {
        // A loop does not hold its source: the request that next reaches it replaces the loop.
        // A disabled player cannot run the routine that would return it, so it goes back the same way.
        _audioPool.push_back(source);
    } else {
        (void)StartRoutine(ReturnToPool(source));
    }
}

std::pair<float, float> GoSound::RandomizedVolumePitch(Rnd randomization, float volume) {
    float dv = 0.0f, dp = 0.0f;
    switch (randomization) {
    case Rnd::None:
        return {volume, 1.0f};
    case Rnd::Low:
        dv = 0.1f, dp = 0.1f;
        break;
    case Rnd::Mid:
        dv = 0.15f, dp = 0.2f;
        break;
    case Rnd::High:
        dv = 0.2f, dp = 0.35f;
        break;
    }
    // Volume first, then pitch, so a seeded run repeats its sounds exactly. Not clamped: the
    // source itself keeps what it plays in range.
    const float v = volume + engine::Random::Float(-dv, dv);
    const float p = 1.0f + engine::Random::Float(-dp, dp);
    return {v, p};
}

engine::Routine GoSound::ReturnToPool(engine::AudioSource* source) {
    co_await engine::WaitWhile([source] { return source->isPlaying(); });
    _audioPool.push_back(source);
}

void GoSound::SetMuteState() {
    // Muted, not stopped, so the music carries on where it was when it comes back.
    if (engine::AudioSource* music = bgm.get()) music->mute = isMusicMute;
    // Sources busy with an effect are not in the queue and let it finish.
    for (engine::AudioSource* source : _audioPool)
        source->mute = isSoundsMute;
    if (engine::Image* image = sound_Image.get()) image->sprite = isSoundsMute ? sound_Off : sound_On;
    if (engine::Image* image = music_Image.get()) image->sprite = isMusicMute ? music_Off : music_On;
}

// Each toggle reads the file afresh, so it never writes back a stale copy of the other settings.
void GoSound::ToggleSounds() {
    localSaveData = LocalSaveSystem::Load();
    localSaveData.muteSounds = !localSaveData.muteSounds;
    isSoundsMute = localSaveData.muteSounds;
    LocalSaveSystem::Save(localSaveData);
    SetMuteState();
}

void GoSound::ToggleMusic() {
    localSaveData = LocalSaveSystem::Load();
    localSaveData.muteMusic = !localSaveData.muteMusic;
    isMusicMute = localSaveData.muteMusic;
    LocalSaveSystem::Save(localSaveData);
    SetMuteState();
}
