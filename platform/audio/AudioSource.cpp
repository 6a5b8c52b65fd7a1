/*
 * Plays a clip through one OpenAL source, created by the first Play that gets that far and kept
 * until the component or the device goes. Play binds the clip's buffer, sends the settings and
 * starts the sound; the device's Advance calls Apply again for later changes. device_ is set
 * exactly while source_ is valid, so the other methods test it first.
 */
#include "platform/audio/AudioSource.h"

#include <AL/al.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/audio/AudioClip.h"
#include "platform/audio/AudioDevice.h"
#include "platform/base/Current.h"
#include "platform/base/Log.h"
#include "platform/base/Trace.h"
#include "platform/scene/GameObject.h"

namespace engine {

namespace {
// Volumes above 1 are capped: 1.5 gives 1, and -0.2 gives 0.
float GainOf(float volume, bool mute) {
    if (mute || !(volume > 0.0f)) return 0.0f; // NaN is silence too
    return std::min(volume, 1.0f);
}

// Infinity and NaN play at normal speed; a negative pitch becomes 0, and 250 becomes 100.
float PitchOf(float pitch) {
    if (!std::isfinite(pitch)) return 1.0f;
    return std::clamp(pitch, 0.0f, 100.0f);
}
} // namespace

AudioSource::AudioSource(AudioSourceDef def)
    : clip(std::move(def.clip)), volume(def.volume), pitch(def.pitch), loop(def.loop), mute(def.mute) {}

AudioSource::~AudioSource() {
    if (device_) device_->DeleteSource(source_);
}

void AudioSource::Play() {
    if (!clip) {
        Log::Warning("AudioSource on '" + gameObject().name() + "' has no clip to play.");
        return;
    }
    if (!enabled() || destroyed() || !gameObject().activeInHierarchy()) {
        Log::Warning("AudioSource on '" + gameObject().name() + "' is disabled and cannot play.");
        return;
    }
    // Only build the event when someone records it: Play must not allocate in the game's loop.
    const Trace* trace = Current<Trace>::Find();
    // Recorded before the device is asked for a source, so a start is traced even when no sound
    // can be made.
    if (trace && trace->active())
        Trace::Event("sound_start", {{"clip", clip->name()},
                                     {"volume", volume},
                                     {"pitch", pitch},
                                     {"loop", loop},
                                     {"object", gameObject().name()}});
    AudioDevice& device = Current<AudioDevice>::Get();
    if (!device_) {
        source_ = device.CreateSource(*this);
        // device_ stays null here, so the next Play tries again.
        if (!source_) return;
        device_ = &device;
    }
    if (bound_ != clip) {
        const unsigned buffer = clip->BufferOn(device);
        if (!buffer) return;
        // OpenAL refuses to change the buffer of a playing or paused source, so it is stopped
        // first.
        alSourceStop(source_);
        alSourcei(source_, AL_BUFFER, static_cast<ALint>(buffer));
        // Sharing ownership keeps the clip, and so its buffer, alive while the source uses it,
        // even if the public clip is replaced.
        bound_ = clip;
    }
    // Sent before the start, so the first samples already have the right gain and pitch.
    Apply();
    alSourcePlay(source_);
}

void AudioSource::Stop() {
    if (device_) alSourceStop(source_);
}

bool AudioSource::isPlaying() const {
    if (!device_) return false;
    ALint state = AL_STOPPED;
    alGetSourcei(source_, AL_SOURCE_STATE, &state);
    return state == AL_PLAYING;
}

void AudioSource::OnDisable() {
    Stop();
}

// Sends only values that differ from the last ones sent. The applied values start at -1, which
// none of the three can be, so the first call sends them all.
void AudioSource::Apply() {
    if (!device_) return;
    if (const float g = GainOf(volume, mute); g != appliedGain_) {
        alSourcef(source_, AL_GAIN, g);
        appliedGain_ = g;
    }
    if (const float p = PitchOf(pitch); p != appliedPitch_) {
        alSourcef(source_, AL_PITCH, p);
        appliedPitch_ = p;
    }
    if (const int l = loop ? 1 : 0; l != appliedLoop_) {
        alSourcei(source_, AL_LOOPING, l ? AL_TRUE : AL_FALSE);
        appliedLoop_ = l;
    }
}

// The device's destructor calls this after its token has expired, so a clip that ends with bound_
// does not call back into it. The -1 values make a later source receive every setting again.
void AudioSource::ForgetDevice() {
    device_ = nullptr;
    source_ = 0;
    bound_.reset();
    appliedGain_ = appliedPitch_ = -1.0f;
    appliedLoop_ = -1;
}

} // namespace engine
