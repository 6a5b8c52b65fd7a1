#pragma once
// A sound: mono samples in -1..1 at a sample rate. The sound device gets its own copy the first
// time the clip is played there; that copy goes with the clip or with the device, whichever
// goes first.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace engine {

class AudioDevice;

class AudioClip {
public:
    // Throws std::invalid_argument for no samples, a sample that is not a finite number, or a
    // sample rate that is not positive. Samples beyond -1..1 are clipped when played.
    static std::shared_ptr<AudioClip> FromSamples(std::string name, std::vector<float> samples,
                                                  int sampleRate);
    ~AudioClip();
    AudioClip(const AudioClip&) = delete;
    AudioClip& operator=(const AudioClip&) = delete;

    const std::string& name() const { return name_; }
    const std::vector<float>& samples() const { return samples_; }
    size_t sampleCount() const { return samples_.size(); }
    int sampleRate() const { return sampleRate_; }
    double length() const { return static_cast<double>(samples_.size()) / sampleRate_; }

private:
    friend class AudioSource;
    AudioClip(std::string name, std::vector<float> samples, int sampleRate);
    // The device's copy of the samples (0 if it could not be made).
    unsigned BufferOn(AudioDevice& device);

    std::string name_;
    std::vector<float> samples_;
    int sampleRate_;
    AudioDevice* device_ = nullptr;
    std::weak_ptr<const char> deviceToken_; // expired once device_ has gone, buffer with it
    unsigned buffer_ = 0;
};

} // namespace engine
