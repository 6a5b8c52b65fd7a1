#pragma once
// The sound output: one OpenAL device and its context, current while the engine lives.
// Loopback devices are rendered by Advance, so playback moves exactly with the frames; other
// modes play in real time. Without any device, sources simply report that they are not playing.
// The device opens on a thread of its own; the first call that needs it waits for that.
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace engine {

enum class AudioMode {
    Auto,     // the default device; rendered by the engine, unheard, when there is no sound output
    Null,     // OpenAL's null output: sources still play and end in real time
    Loopback, // rendered by the engine, one frame's worth of samples per frame (tests, headless)
    None,     // no OpenAL at all
};
class AudioClip;
class AudioSource;

class AudioDevice {
public:
    explicit AudioDevice(AudioMode mode);
    ~AudioDevice();
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;

    // Applies the sources' changed properties; a loopback device also renders this many seconds
    // of samples (the fraction of a sample left over carries to the next call).
    void Advance(double seconds);

    AudioMode requestedMode() const { return requested_; }
    // True when an OpenAL device and context are open.
    bool hasDevice() const;
    // True when the engine renders the samples itself (loopback mode, auto mode without a sound
    // output, or the fallback for a default device that would not open).
    bool rendersItself() const;
    int sampleRate() const;
    // Largest |sample| of the last Advance's rendering (0 when nothing was rendered).
    float peakOfLastRender() const { return peak_; }
    // Sample frames rendered by Advance so far.
    long long renderedFrames() const { return renderedFrames_; }

private:
    friend class AudioClip;
    friend class AudioSource;
    struct Impl;

    // Buffers and sources made here are deleted with the device unless their owners go first.
    unsigned CreateBuffer(const std::vector<float>& samples, int sampleRate);
    void DeleteBuffer(unsigned buffer);
    unsigned CreateSource(AudioSource& owner);
    void DeleteSource(unsigned source);
    std::weak_ptr<const char> token() const { return life_; }

    void Render(double seconds);

    struct Note {
        bool warning;
        std::string text;
    };
    std::vector<Note> Open(AudioMode mode, bool outputExists, bool nullDrivers);
    // Waits for the opening and logs what it found; on the thread that uses the device.
    void Settle() const;

    AudioMode requested_;
    std::unique_ptr<Impl> impl_;
    float peak_ = 0.0f;
    long long renderedFrames_ = 0;
    double pendingFrames_ = 0.0; // fraction of a sample frame not rendered yet
    // Expires with the device, so clips held past it know their buffers are gone.
    std::shared_ptr<const char> life_ = std::make_shared<const char>('\0');
    mutable std::thread opening_;
    mutable std::vector<Note> openNotes_;
};

} // namespace engine
