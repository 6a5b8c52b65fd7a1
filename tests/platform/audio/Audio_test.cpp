/*
 * Runs engines whose sound is rendered to a loopback device, so the tests can measure what was
 * played instead of listening to it. Most tests add an AudioSource to the scene, call Play, run
 * engine frames of a fixed length, and then read isPlaying and the peak of the last render. The
 * peak belongs to the latest render, so a frame has to pass after a change before it shows there.
 * Other tests build their own engines to cover further audio modes and lifetimes, and the
 * AudioClip tests need no engine at all.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/AudioClip.h"
#include "platform/audio/AudioDevice.h"
#include "platform/audio/AudioSource.h"
#include "platform/engine/Engine.h"

using namespace engine;

namespace {
constexpr double kFrame = 1.0 / 60.0;

// A 440 Hz tone at half amplitude; 22050 Hz so the device has to honour the clip's rate.
std::shared_ptr<AudioClip> Tone(double seconds, std::string name = "tone", int rate = 22050) {
    // The cast drops any fraction of a sample: 0.1 s at 22050 Hz gives 2205 samples.
    std::vector<float> s(static_cast<size_t>(seconds * rate));
    // The product is a double before it meets the division by rate, so no integer division
    // flattens the wave.
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * i / rate));
    return AudioClip::FromSamples(std::move(name), std::move(s), rate);
}

EngineOptions LoopbackOptions() {
    EngineOptions o;
    o.audio = AudioMode::Loopback;
    return o;
}

struct AudioTest : ::testing::Test {
    // GoogleTest builds a new fixture for each test, so each one begins with its own engine and a
    // rendered count of zero.
    Engine e{LoopbackOptions()};
    // Sources made in one test share the engine's output, so an earlier one must be silent before
    // the peak can tell about the next.
    AudioSource& Source(AudioSourceDef def, std::string name = "speaker") {
        return e.scene().CreateObject(std::move(name)).AddComponent<AudioSource>(std::move(def));
    }
    void Frames(int n) {
        for (int i = 0; i < n; ++i)
            e.Frame(kFrame);
    }
    float peak() { return e.audio().peakOfLastRender(); }
    // The limit of 600 frames, ten seconds, keeps a source that never ends from hanging the test;
    // the 600 returned then breaks the caller's upper bound.
    int FramesUntilStopped(AudioSource& s) {
        int n = 0;
        while (s.isPlaying() && n < 600) {
            e.Frame(kFrame);
            ++n;
        }
        return n;
    }
};
} // namespace

TEST_F(AudioTest, ClipPlaysForItsLengthDividedByPitch) {
    struct Case {
        float pitch;
        int framesOfSound; // 0.1 s at 60 frames a second, divided by the pitch
    };
    // At pitch 2 the 0.1 s clip lasts 0.05 s, or 3 frames; at pitch 0.5 it lasts 0.2 s, or 12
    // frames.
    for (const Case c : {Case{1.0f, 6}, Case{2.0f, 3}, Case{0.5f, 12}}) {
        SCOPED_TRACE("pitch " + std::to_string(c.pitch));
        auto& s = Source({.clip = Tone(0.1), .pitch = c.pitch});
        s.Play();
        EXPECT_TRUE(s.isPlaying());
        // Stops one frame short of the end, where the clip must still be heard.
        Frames(c.framesOfSound - 1);
        EXPECT_TRUE(s.isPlaying());
        EXPECT_GT(peak(), 0.1f);
        // The last samples may only be consumed in the frame after.
        const int more = FramesUntilStopped(s);
        EXPECT_GE(more, 1);
        EXPECT_LE(more, 2);
        // The frame in which the clip ended may still hold its last samples. One more gives a
        // render without them and leaves the shared output silent for the next case.
        Frames(1);
        EXPECT_EQ(peak(), 0.0f);
    }
}

TEST_F(AudioTest, LoopingClipKeepsPlayingPastItsEnd) {
    auto& s = Source({.clip = Tone(0.1), .loop = true});
    s.Play();
    // One second, or ten passes of the 0.1 s clip.
    Frames(60);
    EXPECT_TRUE(s.isPlaying());
    EXPECT_GT(peak(), 0.1f);
    // Ending the loop while playing lets the current pass finish.
    s.loop = false;
    // At most one pass of 6 frames is left, and 2 more are allowed for the end to be noticed.
    EXPECT_LE(FramesUntilStopped(s), 8);
}

TEST_F(AudioTest, MutedSourceKeepsPlayingSilentlyUntilUnmuted) {
    auto& s = Source({.clip = Tone(0.5), .loop = true, .mute = true});
    s.Play();
    // Muting differs from Stop in that the source still counts as playing, so unmuting below needs
    // no second Play.
    Frames(2);
    EXPECT_TRUE(s.isPlaying());
    EXPECT_EQ(peak(), 0.0f);

    s.mute = false;
    Frames(2);
    EXPECT_GT(peak(), 0.1f);

    s.mute = true;
    Frames(2); // the gain may glide down within the first frame
    EXPECT_TRUE(s.isPlaying());
    EXPECT_EQ(peak(), 0.0f);
}

TEST_F(AudioTest, VolumeChangedWhilePlayingScalesTheSound) {
    auto& s = Source({.clip = Tone(0.5), .loop = true});
    s.Play();
    Frames(2);
    // Comparing two peaks as a ratio keeps the test free of the absolute level. The tolerance
    // leaves room for the peak to fall on different samples of the wave.
    const float loud = peak();
    s.volume = 0.5f;
    Frames(2);
    EXPECT_NEAR(peak() / loud, 0.5f, 0.05f);
}

TEST_F(AudioTest, StopSilencesAtOnce) {
    auto& s = Source({.clip = Tone(0.5), .loop = true});
    s.Play();
    Frames(2);
    s.Stop();
    EXPECT_FALSE(s.isPlaying());
    // isPlaying changes with the call itself, but the peak still describes the render before Stop
    // until another frame runs.
    Frames(1);
    EXPECT_EQ(peak(), 0.0f);
    s.Play(); // and can start again
    Frames(1);
    EXPECT_TRUE(s.isPlaying());
    EXPECT_GT(peak(), 0.1f);
}

TEST_F(AudioTest, DisablingOrDestroyingStopsTheSound) {
    struct Case {
        const char* name;
        void (*end)(Scene&, AudioSource&);
    };
    const Case cases[] = {
        {"disable component", [](Scene&, AudioSource& s) { s.SetEnabled(false); }},
        {"deactivate object", [](Scene&, AudioSource& s) { s.gameObject().SetActive(false); }},
        {"destroy object", [](Scene& sc, AudioSource& s) { sc.Destroy(s.gameObject()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& s = Source({.clip = Tone(0.5), .loop = true});
        s.Play();
        Frames(1);
        // Without sound here, the silence checked below would prove nothing.
        ASSERT_GT(peak(), 0.1f);
        c.end(e.scene(), s);
        // In the destroy case the source may be gone after this frame, so only the peak is read
        // from here on and not s.
        Frames(1);
        EXPECT_EQ(peak(), 0.0f);
    }
}

TEST_F(AudioTest, RenderingKeepsPaceWithOddFrameLengths) {
    for (int i = 0; i < 7; ++i)
        e.audio().Advance(1.0 / 7.0); // 6300 samples each
    // These are sample frames at 44100 a second, not engine frames. Neither 1/7 nor 1/60 is exact
    // in binary, so the total also shows that rounding does not lose or add a sample.
    EXPECT_EQ(e.audio().renderedFrames(), 44100);
    for (int i = 0; i < 60; ++i)
        e.audio().Advance(1.0 / 60.0);
    EXPECT_EQ(e.audio().renderedFrames(), 88200);
    for (int i = 0; i < 3; ++i)
        e.audio().Advance(1.0 / 88200.0); // half a sample each
    // Three halves make 1.5 samples: one is rendered and the rest carried over. Cutting each call
    // down would leave 88200, and rounding each up would give 88203.
    EXPECT_EQ(e.audio().renderedFrames(), 88201);
}

TEST_F(AudioTest, PlayOnDisabledSourceDoesNothing) {
    auto& s = Source({.clip = Tone(0.5)});
    s.SetEnabled(false);
    s.Play();
    EXPECT_FALSE(s.isPlaying());
}

TEST_F(AudioTest, PlayRecordsTheSoundAndItsSettings) {
    std::vector<nlohmann::json> starts;
    e.trace().SetListener([&](const nlohmann::json& j) {
        if (j["k"] == "sound_start") starts.push_back(j);
    });
    auto& s = Source({.clip = Tone(0.1, "pop"), .volume = 0.5f, .pitch = 2.0f, .loop = true}, "balloon");
    s.Play();
    // No frame has run yet, so the line must be written by Play itself, and only once.
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]["clip"], "pop");
    // 0.5 and 2.0 are exact in both float and double, so equality holds after the change of type.
    EXPECT_EQ(starts[0]["volume"], 0.5);
    EXPECT_EQ(starts[0]["pitch"], 2.0);
    EXPECT_EQ(starts[0]["loop"], true);
    EXPECT_EQ(starts[0]["object"], "balloon");
}

TEST(Audio, EnginesOneAfterAnotherEachPlayAClipThatOutlivesThem) {
    auto clip = Tone(0.1); // held across engines: each device makes and frees its own copy
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("engine " + std::to_string(i));
        // Destroyed at the end of each pass, so its device is gone before the next engine opens
        // one, while the clip lives on.
        Engine e{LoopbackOptions()};
        auto& s = e.scene().CreateObject("speaker").AddComponent<AudioSource>(AudioSourceDef{.clip = clip});
        s.Play();
        e.Frame(kFrame);
        EXPECT_TRUE(s.isPlaying());
        EXPECT_GT(e.audio().peakOfLastRender(), 0.1f);
        // With the frame above this makes 11 frames, about 0.18 s, well past the end of the 0.1 s
        // clip.
        for (int f = 0; f < 10; ++f)
            e.Frame(kFrame);
        EXPECT_FALSE(s.isPlaying());
    }
}

TEST(Audio, WithoutAudioNothingPlaysAndNothingFails) {
    EngineOptions o;
    o.audio = AudioMode::None;
    Engine e{o};
    // Even without a device audio() can be asked for its state, so callers need no special case.
    EXPECT_FALSE(e.audio().hasDevice());
    auto& s = e.scene().CreateObject("speaker").AddComponent<AudioSource>(AudioSourceDef{.clip = Tone(0.1)});
    s.Play();
    e.Frame(kFrame);
    EXPECT_FALSE(s.isPlaying());
    EXPECT_EQ(e.audio().peakOfLastRender(), 0.0f);
}

// The device opens on a thread of its own; what it found is said once, by the thread that uses it.
TEST(Audio, TheOpeningIsSaidOnceByTheThreadThatUsesTheDevice) {
    EngineOptions o;
    o.audio = AudioMode::Auto;
    Engine e{o};
    std::vector<std::thread::id> said;
    e.trace().SetListener([&](const nlohmann::json& j) {
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        if (j["k"] == "log" && j["text"].get<std::string>().rfind("Audio:", 0) == 0)
            said.push_back(std::this_thread::get_id());
    });
    auto& s = e.scene().CreateObject("speaker").AddComponent<AudioSource>(AudioSourceDef{.clip = Tone(0.1)});
    s.Play();
    e.Frame(kFrame);
    e.Frame(kFrame);
    EXPECT_TRUE(s.isPlaying());
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], std::this_thread::get_id());
}

TEST(Audio, EnginesGoneBeforeTheirDeviceWasUsedLeaveNothingBehind) {
    for (AudioMode mode : {AudioMode::Auto, AudioMode::Null, AudioMode::Loopback}) {
        EngineOptions o;
        o.audio = mode;
        // No frame is run, so the engine is torn down straight after its construction, when the
        // device may still be opening.
        Engine e{o};
    }
    Engine e{LoopbackOptions()};
    EXPECT_TRUE(e.audio().hasDevice());
}

TEST(AudioClip, FromSamplesRejectsUnplayableInput) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<float> samples;
        int rate;
        const char* says;
    };
    // The sample named in the message is counted from 0, so the NaN in second place is "sample 1".
    const Case cases[] = {
        {{0.1f, 0.2f}, 0, "sample rate"},
        {{0.1f, 0.2f}, -44100, "sample rate"},
        {{}, 44100, "no samples"},
        {{0.1f, nan}, 44100, "sample 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        try {
            AudioClip::FromSamples("boom", c.samples, c.rate);
            // Without this, input that is accepted would pass the test unnoticed, as the checks
            // sit in the catch block.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& ex) {
            EXPECT_NE(std::string(ex.what()).find("'boom'"), std::string::npos) << ex.what();
            EXPECT_NE(std::string(ex.what()).find(c.says), std::string::npos) << ex.what();
        }
    }
}

TEST(AudioClip, LengthIsSamplesOverRate) {
    // All-zero samples are valid: silence is a playable clip, unlike an empty one.
    auto c = AudioClip::FromSamples("c", std::vector<float>(11025, 0.0f), 22050);
    EXPECT_DOUBLE_EQ(c->length(), 0.5);
    EXPECT_EQ(c->sampleRate(), 22050);
    EXPECT_EQ(c->name(), "c");
}
