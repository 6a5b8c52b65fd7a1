#include "core/SoundManager.h"

#include "platform/engine/Engine.h"

#include "backend/LocalSaveSystem.h"
#include "platform/audio/AudioClip.h"
#include "platform/audio/AudioSource.h"
#include "platform/base/Log.h"
#include "platform/base/Random.h"
#include "platform/base/Trace.h"
#include "platform/scene/GameObject.h"
#include "platform/scene/Scene.h"
#include "platform/ui/Image.h"

SoundManager* SoundManager::instance = nullptr;

void SoundManager::Start() {
    localSaveData = LocalSaveSystem::Load();
    isSoundsMute = localSaveData.muteSounds;
    // Runs before the pool exists, so the new sources start unmuted; harmless, since requests are
    // refused while muted anyway.
    SetMuteState();
    RegisterAudioClips();
    InitializeAudiosourcePool();
}

void SoundManager::RegisterAudioClips() {
    for (const auto& clip : audioClips) {
        if (!clip) continue;
        if (_soundDictionary.count(clip->name())) {
            engine::Log::Warning("SoundManager: " + clip->name() +
                                 " was assigned twice, Registration was ignored.");
            continue;
        }
        _soundDictionary.emplace(clip->name(), clip);
    }
}

void SoundManager::InitializeAudiosourcePool() {
    for (int32_t i = 0; i < poolSize; ++i) {
        engine::GameObject& obj = gameObject().scene().CreateObject("AudioSource", &gameObject());
        _audioPool.push_back(&obj.AddComponent<engine::AudioSource>());
    }
}

void SoundManager::PlaySound(const std::string& key, Rnd randomization, float volume, bool loop,
                             float pitch) {
    // Built only when someone listens: the audio path allocates nothing after start-up.
    if (engine::Engine::Current().trace().active())
        engine::Trace::Event("sound_request", {{"key", key},
                                               {"rnd", static_cast<int>(randomization)},
                                               {"volume", volume},
                                               {"loop", loop},
                                               {"pitch", pitch}});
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
    const auto [v, p] = RandomizedVolumePitch(randomization, volume, pitch);
    source->volume = v;
    source->pitch = p;
    source->loop = loop;
    source->Play();
    if (loop) {
        // A loop does not hold its source: the request that next reaches it replaces the loop.
        _audioPool.push_back(source);
    } else {
        (void)StartRoutine(ReturnToPool(source));
    }
}

std::pair<float, float> SoundManager::RandomizedVolumePitch(Rnd randomization, float volume, float pitch) {
    float dv = 0.0f, dp = 0.0f;
    switch (randomization) {
    case Rnd::None:
        return {volume, pitch};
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
    // Volume is drawn first, then pitch, so a seeded run repeats its sounds exactly.
    const float v = volume + engine::Random::Float(-dv, dv);
    const float p = pitch + engine::Random::Float(-dp, dp);
    return {v, p};
}

engine::Routine SoundManager::ReturnToPool(engine::AudioSource* source) {
    co_await engine::WaitWhile([source] { return source->isPlaying(); });
    _audioPool.push_back(source);
}

void SoundManager::SetMuteState() {
    // The music is muted, not stopped, so it carries on where it was when sound comes back.
    if (bgm) bgm->mute = isSoundsMute;
    // Sources busy with an effect are not in the queue and let it finish.
    for (engine::AudioSource* source : _audioPool)
        source->mute = isSoundsMute;
    if (sound_Sprite) sound_Sprite->sprite = isSoundsMute ? sound_Off : sound_On;
}

void SoundManager::ToggleSounds() {
    localSaveData = LocalSaveSystem::Load();
    localSaveData.muteSounds = !localSaveData.muteSounds;
    isSoundsMute = localSaveData.muteSounds;
    LocalSaveSystem::Save(localSaveData);
    SetMuteState();
}
