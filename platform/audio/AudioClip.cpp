/*
 * Validates samples before a clip can exist, then keeps at most one device buffer for it, made on
 * first use and reused while that device lives. deviceToken_ decides whether device_ may still be
 * touched: once it has expired, the pointer dangles.
 */
#include "platform/audio/AudioClip.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "platform/audio/AudioDevice.h"

namespace engine {

std::shared_ptr<AudioClip> AudioClip::FromSamples(std::string name, std::vector<float> samples,
                                                  int sampleRate) {
    const std::string what = "audio clip '" + name + "': ";
    if (sampleRate <= 0)
        throw std::invalid_argument(what + "sample rate must be positive, got " + std::to_string(sampleRate));
    if (samples.empty()) throw std::invalid_argument(what + "has no samples");
    for (size_t i = 0; i < samples.size(); ++i)
        if (!std::isfinite(samples[i]))
            throw std::invalid_argument(what + "sample " + std::to_string(i) + " is not a finite number");
    // The constructor is private, so make_shared could not call it.
    return std::shared_ptr<AudioClip>(new AudioClip(std::move(name), std::move(samples), sampleRate));
}

AudioClip::AudioClip(std::string name, std::vector<float> samples, int sampleRate)
    : name_(std::move(name)), samples_(std::move(samples)), sampleRate_(sampleRate) {}

AudioClip::~AudioClip() {
    if (buffer_ && !deviceToken_.expired()) device_->DeleteBuffer(buffer_);
}

unsigned AudioClip::BufferOn(AudioDevice& device) {
    // The address alone proves nothing, as a new device may sit where the old one was; the token
    // settles it.
    if (buffer_ && device_ == &device && !deviceToken_.expired()) return buffer_;
    // An expired token means the old device freed the buffer already.
    if (buffer_ && !deviceToken_.expired()) device_->DeleteBuffer(buffer_);
    // On failure this is 0, and device and token are cleared with it, so the next call tries
    // again.
    buffer_ = device.CreateBuffer(samples_, sampleRate_);
    device_ = buffer_ ? &device : nullptr;
    deviceToken_ = buffer_ ? device.token() : std::weak_ptr<const char>();
    return buffer_;
}

} // namespace engine
