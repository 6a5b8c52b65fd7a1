#include "platform/audio/AudioDevice.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "platform/audio/AudioSource.h"
#include "platform/audio/OpenAlLibrary.h"
#include "platform/base/Log.h"

namespace engine {

namespace {
constexpr int kRenderRate = 44100;
constexpr int kChannels = 2;
constexpr int kChunkFrames = 1024;
// A stalled frame must not stall the game a second time while its sound is rendered.
constexpr double kMaxRenderSeconds = 10.0;

// The library reads its driver list once, at its first call, for the whole process.
struct LibraryState {
    bool initialised = false;
    bool nullDrivers = false; // the list in force is the null output only
};
LibraryState g_library;

void BeforeFirstCall(bool wantNullOutput) {
    if (g_library.initialised) return;
    if (wantNullOutput) setenv("ALSOFT_DRIVERS", "null", 1);
    const char* drivers = std::getenv("ALSOFT_DRIVERS");
    g_library.nullDrivers = drivers && std::strcmp(drivers, "null") == 0;
    g_library.initialised = true;
}

bool SoundOutputExists() {
    std::error_code ec;
    std::ifstream cards("/proc/asound/cards");
    if (cards) {
        std::string text((std::istreambuf_iterator<char>(cards)), std::istreambuf_iterator<char>());
        if (!text.empty() && text.find("no soundcards") == std::string::npos) return true;
    }
    if (const char* server = std::getenv("PULSE_SERVER"); server && server[0]) return true;
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && run[0]) {
        const std::filesystem::path dir(run);
        if (std::filesystem::exists(dir / "pulse" / "native", ec)) return true;
        if (std::filesystem::exists(dir / "pipewire-0", ec)) return true;
    }
    return false;
}
} // namespace

struct AudioDevice::Impl {
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    bool rendersItself = false;
    bool floatOutput = true;
    int rate = 0;
    LPALCRENDERSAMPLESSOFT renderSamples = nullptr;
    std::vector<float> floatChunk;
    std::vector<int16_t> shortChunk;
    std::vector<unsigned> buffers;
    std::vector<std::pair<unsigned, AudioSource*>> sources;

    bool OpenDefault() {
        device = alcOpenDevice(nullptr);
        if (!device) return false;
        context = alcCreateContext(device, nullptr);
        if (!context || !alcMakeContextCurrent(context)) {
            Close();
            return false;
        }
        ALCint r = 0;
        alcGetIntegerv(device, ALC_FREQUENCY, 1, &r);
        rate = r;
        return true;
    }

    bool OpenLoopback(std::string* why) {
        if (!alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback")) {
            *why = "loopback rendering is not supported";
            return false;
        }
        auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(
            alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
        auto supported = reinterpret_cast<LPALCISRENDERFORMATSUPPORTEDSOFT>(
            alcGetProcAddress(nullptr, "alcIsRenderFormatSupportedSOFT"));
        renderSamples =
            reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
        if (!open || !supported || !renderSamples) {
            *why = "loopback functions are missing";
            return false;
        }
        device = open(nullptr);
        if (!device) {
            *why = "the loopback device would not open";
            return false;
        }
        floatOutput = supported(device, kRenderRate, ALC_STEREO_SOFT, ALC_FLOAT_SOFT);
        if (!floatOutput && !supported(device, kRenderRate, ALC_STEREO_SOFT, ALC_SHORT_SOFT)) {
            *why = "no usable render format";
            Close();
            return false;
        }
        const ALCint attrs[] = {ALC_FREQUENCY,
                                kRenderRate,
                                ALC_FORMAT_CHANNELS_SOFT,
                                ALC_STEREO_SOFT,
                                ALC_FORMAT_TYPE_SOFT,
                                floatOutput ? ALC_FLOAT_SOFT : ALC_SHORT_SOFT,
                                0};
        context = alcCreateContext(device, attrs);
        if (!context || !alcMakeContextCurrent(context)) {
            *why = "the loopback context would not open";
            Close();
            return false;
        }
        rate = kRenderRate;
        rendersItself = true;
        if (floatOutput)
            floatChunk.assign(size_t(kChunkFrames) * kChannels, 0.0f);
        else
            shortChunk.assign(size_t(kChunkFrames) * kChannels, 0);
        return true;
    }

    void Close() {
        if (context) {
            if (alcGetCurrentContext() == context) alcMakeContextCurrent(nullptr);
            alcDestroyContext(context);
        }
        if (device) alcCloseDevice(device);
        context = nullptr;
        device = nullptr;
        rendersItself = false;
        rate = 0;
    }
};

AudioDevice::AudioDevice(AudioMode mode) : requested_(mode), impl_(std::make_unique<Impl>()) {
    if (mode == AudioMode::None) return;
    // What the library may try is settled here, before any other thread of it runs: it reads the
    // environment once.
    const bool outputExists = mode != AudioMode::Auto || SoundOutputExists();
    BeforeFirstCall(mode != AudioMode::Auto || !outputExists);
    // Opening probes the outputs for milliseconds; it goes on beside the window's start-up, and
    // the first use of the device waits for it.
    opening_ = std::thread([this, mode, outputExists, nullDrivers = g_library.nullDrivers] {
        openNotes_ = Open(mode, outputExists, nullDrivers);
    });
}

std::vector<AudioDevice::Note> AudioDevice::Open(AudioMode mode, bool outputExists, bool nullDrivers) {
    std::vector<Note> notes;
    std::string why;
    if (!OpenAlLibrary::Load(&why)) {
        notes.push_back({true, "Audio: " + why + "; running without sound."});
        return notes;
    }
    switch (mode) {
    case AudioMode::None:
        return notes;
    case AudioMode::Loopback:
        // Rendering into memory needs no sound output: probing one (a sound server's client
        // threads) would only cost time and leave threads behind.
        if (!impl_->OpenLoopback(&why)) notes.push_back({true, "Audio: " + why + "; running without sound."});
        return notes;
    case AudioMode::Null:
        // Once the library has settled on real outputs, an unheard loopback is the null output.
        if (nullDrivers && impl_->OpenDefault()) return notes;
        break;
    case AudioMode::Auto:
        if (!outputExists) {
            // Nobody hears it, so the engine renders it with the frames: the null output's mixing
            // thread would cost the start a thread and the quit a wait for its next wake-up.
            if (impl_->OpenLoopback(&why))
                notes.push_back({false, "Audio: no sound output found; playing silently."});
            else
                notes.push_back({true, "Audio: " + why + "; running without sound."});
            return notes;
        }
        if (impl_->OpenDefault()) {
            notes.push_back({false, nullDrivers ? "Audio: no sound output found; playing silently."
                                                : "Audio: playing on the default sound device."});
            return notes;
        }
        notes.push_back({true, "Audio: the default sound device would not open; playing silently."});
        break;
    }
    if (!impl_->OpenLoopback(&why)) notes.push_back({true, "Audio: " + why + "; running without sound."});
    return notes;
}

void AudioDevice::Settle() const {
    if (!opening_.joinable()) return;
    opening_.join();
    // Said by the thread that uses the device: the log is the main thread's.
    for (const auto& n : openNotes_)
        n.warning ? Log::Warning(n.text) : Log::Info(n.text);
    openNotes_.clear();
}

AudioDevice::~AudioDevice() {
    // May run beside the frame loop's own teardown: an opening nobody waited for ends unsaid.
    if (opening_.joinable()) opening_.join();
    // Clips outliving the device must see their buffers gone before anything is released.
    life_.reset();
    auto sources = std::move(impl_->sources);
    for (auto& [id, owner] : sources)
        owner->ForgetDevice();
    if (impl_->context) {
        for (auto& [id, owner] : sources) {
            alSourceStop(id);
            alSourcei(id, AL_BUFFER, 0);
            alDeleteSources(1, &id);
        }
        if (!impl_->buffers.empty())
            alDeleteBuffers(static_cast<ALsizei>(impl_->buffers.size()), impl_->buffers.data());
    }
    impl_->Close();
}

bool AudioDevice::hasDevice() const {
    Settle();
    return impl_->context != nullptr;
}
bool AudioDevice::rendersItself() const {
    Settle();
    return impl_->rendersItself;
}
int AudioDevice::sampleRate() const {
    Settle();
    return impl_->rate;
}

void AudioDevice::Advance(double seconds) {
    Settle();
    for (auto& [id, owner] : impl_->sources)
        owner->Apply();
    peak_ = 0.0f;
    if (impl_->rendersItself) Render(seconds);
}

void AudioDevice::Render(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0.0) return;
    pendingFrames_ += std::min(seconds, kMaxRenderSeconds) * impl_->rate;
    // Frame times like 1/60 s land a hair below a whole sample; that hair is not a sample owed.
    const double whole = std::floor(pendingFrames_ + 1e-6);
    pendingFrames_ = std::max(0.0, pendingFrames_ - whole);
    long long left = static_cast<long long>(whole);
    renderedFrames_ += left;
    float peak = 0.0f;
    while (left > 0) {
        const int n = static_cast<int>(std::min<long long>(left, kChunkFrames));
        const size_t count = size_t(n) * kChannels;
        if (impl_->floatOutput) {
            impl_->renderSamples(impl_->device, impl_->floatChunk.data(), n);
            for (size_t i = 0; i < count; ++i)
                peak = std::max(peak, std::fabs(impl_->floatChunk[i]));
        } else {
            impl_->renderSamples(impl_->device, impl_->shortChunk.data(), n);
            for (size_t i = 0; i < count; ++i)
                peak = std::max(peak, std::fabs(impl_->shortChunk[i] / 32768.0f));
        }
        left -= n;
    }
    peak_ = peak;
}

unsigned AudioDevice::CreateBuffer(const std::vector<float>& samples, int sampleRate) {
    Settle();
    if (!impl_->context) return 0;
    std::vector<ALshort> pcm(samples.size());
    std::transform(samples.begin(), samples.end(), pcm.begin(), [](float s) {
        return static_cast<ALshort>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f));
    });
    alGetError();
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    if (alGetError() != AL_NO_ERROR) {
        Log::Warning("Audio: no sound buffer could be created.");
        return 0;
    }
    alBufferData(buffer, AL_FORMAT_MONO16, pcm.data(), static_cast<ALsizei>(pcm.size() * sizeof(ALshort)),
                 sampleRate);
    if (alGetError() != AL_NO_ERROR) {
        alDeleteBuffers(1, &buffer);
        Log::Warning("Audio: the sound buffer refused the clip's samples.");
        return 0;
    }
    impl_->buffers.push_back(buffer);
    return buffer;
}

void AudioDevice::DeleteBuffer(unsigned buffer) {
    Settle();
    auto& b = impl_->buffers;
    auto it = std::find(b.begin(), b.end(), buffer);
    if (it == b.end()) return;
    b.erase(it);
    ALuint id = buffer;
    alDeleteBuffers(1, &id);
}

unsigned AudioDevice::CreateSource(AudioSource& owner) {
    Settle();
    if (!impl_->context) return 0;
    alGetError();
    ALuint source = 0;
    alGenSources(1, &source);
    if (alGetError() != AL_NO_ERROR) {
        Log::Warning("Audio: no sound source could be created.");
        return 0;
    }
    // A 2D game: every source sits on the listener, unpanned and unattenuated.
    alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
    alSource3f(source, AL_POSITION, 0.0f, 0.0f, 0.0f);
    alSourcef(source, AL_ROLLOFF_FACTOR, 0.0f);
    impl_->sources.emplace_back(source, &owner);
    return source;
}

void AudioDevice::DeleteSource(unsigned source) {
    Settle();
    auto& s = impl_->sources;
    auto it = std::find_if(s.begin(), s.end(), [&](auto& p) { return p.first == source; });
    if (it == s.end()) return;
    *it = s.back();
    s.pop_back();
    ALuint id = source;
    alSourceStop(id);
    alSourcei(id, AL_BUFFER, 0);
    alDeleteSources(1, &id);
}

} // namespace engine
