#pragma once
// Plays an AudioClip. Properties may be changed at any time, also while playing; they reach the
// sound at the end of the frame (or at once on Play). A new clip is taken up by the next Play.
// Disabling or destroying the component stops the sound.
#include <memory>

#include "platform/scene/Component.h"

namespace engine {

class AudioClip;
class AudioDevice;

struct AudioSourceDef {
    std::shared_ptr<AudioClip> clip;
    float volume = 1.0f; // 0..1
    float pitch = 1.0f;  // playback speed; 2 plays an octave higher in half the time
    bool loop = false;
    bool mute = false; // keeps playing, silently
};

class AudioSource : public Component {
public:
    explicit AudioSource(AudioSourceDef def = {});
    ~AudioSource() override;

    std::shared_ptr<AudioClip> clip;
    float volume;
    float pitch;
    bool loop;
    bool mute;

    // Starts the clip from its beginning, also when it is already playing. Needs a clip and an
    // enabled component on an active object; otherwise logs a warning and does nothing.
    void Play();
    void Stop();
    // False without a sound device: nothing is heard, so nothing waits on it.
    bool isPlaying() const;

    void OnDisable() override;

private:
    friend class AudioDevice;
    void Apply();        // hands changed properties to the playing sound
    void ForgetDevice(); // the device is going and takes the sound with it

    AudioDevice* device_ = nullptr;
    unsigned source_ = 0;
    std::shared_ptr<AudioClip> bound_; // the clip whose samples the sound plays
    float appliedGain_ = -1.0f, appliedPitch_ = -1.0f;
    int appliedLoop_ = -1;
};

} // namespace engine
