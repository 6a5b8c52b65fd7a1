/*
 * Drives GoSound on a loopback audio device and checks its pool of sources, its two mute switches
 * and their saved file, its clip registration and its random volume and pitch. The fixture's
 * Start() builds an engine and scene from the fixture's fields, so a test that changes the clips
 * or the pool size does so before calling it. Tests then request effects, advance time with
 * Frames() and read the outcome off the child sources, the button images, the captured warnings
 * and the save file. The data directory outlives the engine, so a second Start() meets what the
 * first player saved.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "backend/LocalSaveSystem.h"
#include "gadgets/GoSound.h"
#include "platform/audio/AudioClip.h"
#include "platform/audio/AudioDevice.h"
#include "platform/audio/AudioSource.h"
#include "platform/base/Random.h"
#include "platform/engine/Engine.h"
#include "platform/sprite/Sprite.h"
#include "platform/ui/Image.h"
#include "tests/support/CaseName.h"
#include "tests/support/TestFiles.h"

using namespace engine;
using Rnd = GoSound::Rnd;

namespace {
// Frame counts in the tests convert through this: 30 frames are 0.5 s, enough to outlast the 0.3 s
// hum, and 20 frames are 0.33 s, enough for the 0.1 s blip.
constexpr double kFrame = 1.0 / 60.0;
// Shared by the engine and the replica in the random test; their draws match only if both start
// from the same seed.
constexpr uint64_t kSeed = 7;

// A sine wave peaking at 0.5, so a playing clip gives a peak above zero. The sample count is cut
// to a whole number: 0.05 s at 22050 Hz is 1102.5, so 1102 samples.
std::shared_ptr<AudioClip> Tone(std::string name, double seconds, double hz = 440) {
    std::vector<float> s(static_cast<size_t>(seconds * 22050));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * hz * i / 22050));
    return AudioClip::FromSamples(std::move(name), std::move(s), 22050);
}

// Each call makes a new sprite, and the button checks compare pointers, so the four images stay
// distinct whatever their shade.
std::shared_ptr<Sprite> Dot(uint8_t shade) {
    return Sprite::Create(1, 1, {shade, shade, shade, 255});
}

// The player with a looping music source of the scene's and its two button images, on a
// loopback device so playback moves with the frames. Start() again is a relaunch on the same data.
struct GoSoundTest : ::testing::Test {
    testfiles::TempDir dir{"go_sound_test"};
    // The lengths matter to the tests: "long" keeps a source busy for 60 frames, while "short" is
    // over after about three and frees its source first.
    std::vector<std::shared_ptr<AudioClip>> clips = {Tone("long", 1.0), Tone("short", 0.05),
                                                     Tone("blip", 0.1, 880), Tone("hum", 0.3, 220)};
    std::shared_ptr<Sprite> soundOn = Dot(250), soundOff = Dot(200), musicOn = Dot(150), musicOff = Dot(100);
    // Handed to the player in Start(), so a change after that has no effect on the running one.
    int32_t poolSize = 20;
    std::unique_ptr<Engine> e;
    // These pointers lead into the current engine's scene. Start() replaces them all, so a copy
    // taken before a relaunch must not be used after it.
    GoSound* sound = nullptr;
    AudioSource* music = nullptr;
    Image* soundButton = nullptr;
    Image* musicButton = nullptr;
    std::vector<std::string> warnings;

    // Members are destroyed in reverse order, which would take the warnings away before the
    // engine. The trace listener writes to them, so the engine has to go first.
    ~GoSoundTest() override { e.reset(); }

    void Start() {
        // The old engine ends before the new one is built, so two players never exist side by
        // side. The warnings are cleared afterwards, which also drops those logged during the
        // shutdown.
        e.reset();
        warnings.clear();
        e = std::make_unique<Engine>(
            EngineOptions{.seed = kSeed, .audio = AudioMode::Loopback, .dataPath = dir.path});
        // Installed before any object is created, so warnings from clip registration during
        // Start() are caught too.
        e->trace().SetListener([this](const nlohmann::json& ev) {
            if (ev["k"] == "log" && ev["level"] == "warning") warnings.push_back(ev["text"]);
        });
        music = &e->scene().CreateObject("Music").AddComponent<AudioSource>(
            AudioSourceDef{.clip = Tone("bgm", 2.0, 330), .loop = true});
        music->Play();
        soundButton = &e->scene().CreateObject("SoundButton").AddComponent<Image>();
        musicButton = &e->scene().CreateObject("MusicButton").AddComponent<Image>();
        sound = &e->scene().CreateObject("GoSound").AddComponent<GoSound>();
        sound->bgm = music;
        sound->audioClips = clips;
        sound->poolSize = poolSize;
        sound->sound_Image = soundButton;
        sound->music_Image = musicButton;
        sound->sound_On = soundOn;
        sound->sound_Off = soundOff;
        sound->music_On = musicOn;
        sound->music_Off = musicOff;
        // The player's fields are filled in after AddComponent, so this first frame is what lets
        // it start up with all of them set. Tests begin with a player that is ready.
        e->Frame(kFrame);
    }
    void Frames(int n) {
        for (int i = 0; i < n; ++i)
            e->Frame(kFrame);
    }
    void Play(const std::string& key, bool loop = false) { sound->PlaySound(key, Rnd::None, 0.7f, loop); }

    // Collects the player's own children by name. The music source sits on a separate object and
    // is never counted, so Playing() can be zero while the music runs.
    std::vector<AudioSource*> Pool() const {
        std::vector<AudioSource*> out;
        for (GameObject* child : sound->gameObject().children())
            if (child->name() == "AudioSource") out.push_back(child->GetComponent<AudioSource>());
        return out;
    }
    int PlayingWith(const std::string& clip) const {
        int n = 0;
        // A source that has not been used yet has no clip, hence the null check before the name is
        // read. Each match adds one.
        for (AudioSource* s : Pool())
            n += s->isPlaying() && s->clip && s->clip->name() == clip;
        return n;
    }
    int Playing() const {
        int n = 0;
        for (AudioSource* s : Pool())
            n += s->isPlaying();
        return n;
    }
    // The peak covers the whole mix, music included, so a test has to mute or end the other sound
    // before drawing conclusions from it.
    float Heard() const { return e->audio().peakOfLastRender(); }
};
} // namespace

TEST_F(GoSoundTest, FreshInstallHasBothSwitchesOnAndTwentySourcesOfItsOwn) {
    Start();
    EXPECT_EQ(GoSound::Instance(), sound);
    EXPECT_EQ(Pool().size(), 20u);
    EXPECT_EQ(sound->gameObject().children().size(), 20u);
    EXPECT_FALSE(sound->isSoundsMute);
    EXPECT_FALSE(sound->isMusicMute);
    EXPECT_FALSE(music->mute);
    EXPECT_EQ(soundButton->sprite, soundOn);
    EXPECT_EQ(musicButton->sprite, musicOn);
    EXPECT_EQ(LocalSaveSystem::Load(), LocalSaveData{}); // the file was created with the defaults
    EXPECT_TRUE(warnings.empty());
}

TEST_F(GoSoundTest, MutedMusicLeavesEffectsAudibleAndMutedEffectsLeaveTheMusicPlaying) {
    Start();
    sound->ToggleMusic();
    EXPECT_TRUE(music->mute);
    EXPECT_TRUE(music->isPlaying()); // muted, not stopped
    EXPECT_FALSE(sound->isSoundsMute);
    EXPECT_EQ(musicButton->sprite, musicOff);
    EXPECT_EQ(soundButton->sprite, soundOn);
    Frames(2); // a change reaches the device at the end of the frame
    // Exactly zero is expected because the muted music is the only source playing at this point.
    EXPECT_EQ(Heard(), 0.0f);
    Play("hum");
    EXPECT_EQ(PlayingWith("hum"), 1);
    Frames(1);
    EXPECT_GT(Heard(), 0.0f);

    sound->ToggleMusic();
    sound->ToggleSounds();
    EXPECT_FALSE(music->mute);
    EXPECT_TRUE(sound->isSoundsMute);
    EXPECT_EQ(musicButton->sprite, musicOn);
    EXPECT_EQ(soundButton->sprite, soundOff);
    Frames(30); // the hum has ended
    EXPECT_EQ(Playing(), 0);
    Play("blip");
    // A request made while effects are muted is dropped, not started silently, so unmuting later
    // cannot reveal it halfway through.
    EXPECT_EQ(Playing(), 0);
    Frames(1);
    EXPECT_GT(Heard(), 0.0f); // the music alone
}

TEST_F(GoSoundTest, MutingEffectsLetsABusyOneFinishAndSilencesOnlyTheIdleSources) {
    Start();
    Play("hum");
    sound->ToggleSounds();
    int muted = 0;
    for (AudioSource* s : Pool())
        muted += s->mute;
    // Twenty sources less the one still playing the hum.
    EXPECT_EQ(muted, 19);
    EXPECT_EQ(PlayingWith("hum"), 1);
    Frames(30);
    sound->ToggleSounds();
    for (AudioSource* s : Pool())
        EXPECT_FALSE(s->mute);
}

struct RestartCase {
    const char* name;
    int soundToggles, musicToggles;
};
using casename::PrintTo;

class GoSoundRestartTest : public GoSoundTest, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(GoSoundRestartTest, BothSwitchesComeBackAsLastToggled) {
    const RestartCase& c = GetParam();
    Start();
    for (int i = 0; i < c.soundToggles; ++i)
        sound->ToggleSounds();
    for (int i = 0; i < c.musicToggles; ++i)
        sound->ToggleMusic();
    // An odd number of toggles leaves a switch muted. In the last row two sound toggles cancel
    // out, while three music toggles end muted.
    const bool effectsMuted = c.soundToggles % 2, musicMuted = c.musicToggles % 2;

    // A new engine and player on the same directory: the earlier state can only come back through
    // the save file.
    Start();
    EXPECT_EQ(sound->isSoundsMute, effectsMuted);
    EXPECT_EQ(sound->isMusicMute, musicMuted);
    EXPECT_EQ(music->mute, musicMuted);
    EXPECT_EQ(soundButton->sprite, effectsMuted ? soundOff : soundOn);
    EXPECT_EQ(musicButton->sprite, musicMuted ? musicOff : musicOn);
    Play("blip");
    EXPECT_EQ(PlayingWith("blip"), effectsMuted ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Toggles, GoSoundRestartTest,
                         ::testing::Values(RestartCase{"Untouched", 0, 0}, RestartCase{"EffectsMuted", 1, 0},
                                           RestartCase{"MusicMuted", 0, 1}, RestartCase{"BothMuted", 1, 1},
                                           RestartCase{"EffectsBackOnMusicMuted", 2, 3}),
                         casename::ByName{});

// Pairs a toggle with the saved field it must flip, so one test body serves both switches. The
// lambdas capture nothing and therefore convert to plain function pointers.
struct ToggleCase {
    const char* name;
    void (*toggle)(GoSound&);
    bool LocalSaveData::*flag;
};

class GoSoundToggleTest : public GoSoundTest, public ::testing::WithParamInterface<ToggleCase> {};

// Someone else changed the file after the player started: a toggle flips its one field of what is
// on disk now and writes back everything else as it found it.
TEST_P(GoSoundToggleTest, KeepsTheOtherSwitchAndTheTutorialFlagAsOnDisk) {
    const ToggleCase& c = GetParam();
    Start();
    for (const bool start : {false, true}) {
        SCOPED_TRACE(start);
        LocalSaveData onDisk;
        onDisk.showTutorial = false;
        // Both flags get the opposite of the tested one's start value, then the tested one is set
        // back. In the first pass the other switch is true on disk but false in the running
        // player, so writing back the player's own state would fail the comparison.
        onDisk.muteSounds = !start;
        onDisk.muteMusic = !start;
        onDisk.*c.flag = start;
        LocalSaveSystem::Save(onDisk);

        c.toggle(*sound);
        LocalSaveData expected = onDisk;
        expected.*c.flag = !start;
        EXPECT_EQ(LocalSaveSystem::Load(), expected);
        EXPECT_EQ(c.flag == &LocalSaveData::muteSounds ? sound->isSoundsMute : sound->isMusicMute, !start);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Switches, GoSoundToggleTest,
    ::testing::Values(ToggleCase{"Sounds", [](GoSound& s) { s.ToggleSounds(); }, &LocalSaveData::muteSounds},
                      ToggleCase{"Music", [](GoSound& s) { s.ToggleMusic(); }, &LocalSaveData::muteMusic}),
    casename::ByName{});

TEST_F(GoSoundTest, TwentyFirstEffectWhileTwentyPlayIsNotHeardAndNoSourceIsAdded) {
    Start();
    // The short effect takes one source and the 19 long ones the rest, so exactly one source comes
    // free early.
    Play("short");
    for (int i = 0; i < 19; ++i)
        Play("long");
    Play("blip");
    EXPECT_EQ(PlayingWith("blip"), 0);
    EXPECT_EQ(Playing(), 20);
    EXPECT_EQ(sound->gameObject().children().size(), 20u);

    // The bound makes a sound that never ends fail the assertion below instead of hanging the
    // test.
    for (int i = 0; i < 30 && PlayingWith("short"); ++i)
        Frames(1);
    ASSERT_EQ(PlayingWith("short"), 0);
    Frames(1); // back in the queue
    Play("blip");
    EXPECT_EQ(PlayingWith("blip"), 1);
    EXPECT_EQ(sound->gameObject().children().size(), 20u);
    EXPECT_TRUE(warnings.empty());
}

// Disabling ends the routines that hand sources back; the pool must not lose the busy ones.
TEST_F(GoSoundTest, DeactivatingThePlayerWhileEffectsPlayKeepsAllTwentySources) {
    Start();
    for (int i = 0; i < 5; ++i)
        Play("long");
    sound->gameObject().SetActive(false); // the busy sources stop with their objects
    Frames(1);
    sound->gameObject().SetActive(true);
    Frames(1);
    // One request more than the pool holds: twenty playing shows both that the five interrupted
    // sources came back and that the extra request added none.
    for (int i = 0; i < 21; ++i)
        Play("long");
    EXPECT_EQ(Playing(), 20);
    EXPECT_EQ(sound->gameObject().children().size(), 20u);
}

TEST_F(GoSoundTest, RequestsWhileThePlayerIsDisabledUseNoSourceForGood) {
    Start();
    sound->SetEnabled(false);
    // More requests than sources, so if each one kept its source the pool would be empty
    // afterwards.
    for (int i = 0; i < 25; ++i)
        Play("blip");
    sound->SetEnabled(true);
    Frames(20); // every blip is over
    ASSERT_EQ(Playing(), 0);
    for (int i = 0; i < 20; ++i)
        Play("long");
    EXPECT_EQ(PlayingWith("long"), 20);
}

TEST_F(GoSoundTest, LoopGoesStraightBackToTheQueueAndTheRequestReachingItReplacesTheLoop) {
    Start();
    Play("hum", /*loop=*/true);
    EXPECT_EQ(PlayingWith("hum"), 1);
    // The queue is first in, first out. The looping source went to the back behind 19 idle ones,
    // so the first 19 requests use those and the twentieth takes it over.
    for (int i = 0; i < 20; ++i)
        Play("blip"); // the twentieth reaches the looping source
    EXPECT_EQ(PlayingWith("hum"), 0);
    EXPECT_EQ(PlayingWith("blip"), 20);
    for (AudioSource* s : Pool())
        EXPECT_FALSE(s->loop);
    Frames(20);
    EXPECT_EQ(Playing(), 0); // the replacement played once
}

TEST_F(GoSoundTest, UnregisteredKeyWarnsEvenWhileMutedAndUsesNoSource) {
    Start();
    for (bool muted : {false, true}) {
        SCOPED_TRACE(muted);
        if (muted) sound->ToggleSounds();
        // Cleared after the toggle, so the count below covers the request alone.
        warnings.clear();
        Play("Nope");
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0], "Sound with key Nope is not registered.");
        for (AudioSource* s : Pool())
            EXPECT_EQ(s->clip, nullptr);
    }
}

TEST_F(GoSoundTest, ClipNamedTwiceWarnsOnceAndTheFirstOnePlays) {
    // Same name but separate clips. PlayingWith() compares names and could not tell them apart, so
    // the check further down compares the clip pointers.
    const auto first = Tone("dup", 0.2), second = Tone("dup", 0.5);
    clips = {first, Tone("other", 0.1), second};
    Start();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "GoSound: dup was assigned twice, Registration was ignored.");

    for (int i = 0; i < 3; ++i)
        Play("dup");
    int withFirst = 0;
    for (AudioSource* s : Pool())
        withFirst += s->isPlaying() && s->clip == first;
    EXPECT_EQ(withFirst, 3);
    EXPECT_EQ(warnings.size(), 1u);
}

// The spreads reach to either side of the centre: Mid at volume 0.7 with 0.15 covers 0.55 to 0.85,
// and its pitch spread of 0.2 covers 0.8 to 1.2.
struct RandomCase {
    const char* name;
    Rnd level;
    float volume, volumeSpread, pitchSpread;
};

class GoSoundRandomTest : public GoSoundTest, public ::testing::WithParamInterface<RandomCase> {};

// Looping requests hand the one source straight back, so each draw can be read off it.
TEST_P(GoSoundRandomTest, VolumeAndPitchVaryOverTheWholeRangeAroundPitchOneUnclamped) {
    const RandomCase& c = GetParam();
    poolSize = 1;
    Start();
    AudioSource* only = Pool().at(0);
    // A copy of the engine's source, to follow the draws: volume first, then pitch.
    Random replica(kSeed);
    // Starting values lie outside every range tested, so the first draw replaces them all.
    float lowV = 10, highV = -10, lowP = 10, highP = -10;
    for (int i = 0; i < 400; ++i) {
        sound->PlaySound("hum", c.level, c.volume, true);
        // This level must give the exact volume and pitch 1, so no tolerance is allowed.
        if (c.level == Rnd::None) {
            ASSERT_EQ(only->volume, c.volume);
            ASSERT_EQ(only->pitch, 1.0f);
        } else {
            ASSERT_EQ(only->volume, c.volume + replica.Range(-c.volumeSpread, c.volumeSpread));
            ASSERT_EQ(only->pitch, 1.0f + replica.Range(-c.pitchSpread, c.pitchSpread));
        }
        lowV = std::min(lowV, only->volume), highV = std::max(highV, only->volume);
        lowP = std::min(lowP, only->pitch), highP = std::max(highP, only->pitch);
    }
    const float eps = 1e-6f;
    EXPECT_GE(lowV, c.volume - c.volumeSpread - eps);
    EXPECT_LE(highV, c.volume + c.volumeSpread + eps);
    EXPECT_GE(lowP, 1.0f - c.pitchSpread - eps);
    EXPECT_LE(highP, 1.0f + c.pitchSpread + eps);
    // Most of each range is used, so the ends are not cut off.
    EXPECT_LE(lowV, c.volume - c.volumeSpread * 0.8f + eps);
    // Reaching 0.8 of the spread means landing in the outer tenth of the range. Missing it in 400
    // even draws has a chance of 0.9 to the power 400, practically nil, and the fixed seed repeats
    // the same draws each run.
    EXPECT_GE(highV, c.volume + c.volumeSpread * 0.8f - eps);
    EXPECT_LE(lowP, 1.0f - c.pitchSpread * 0.8f + eps);
    EXPECT_GE(highP, 1.0f + c.pitchSpread * 0.8f - eps);
}

INSTANTIATE_TEST_SUITE_P(Levels, GoSoundRandomTest,
                         ::testing::Values(RandomCase{"NoneAtFullVolume", Rnd::None, 1.0f, 0.0f, 0.0f},
                                           RandomCase{"Low", Rnd::Low, 0.7f, 0.1f, 0.1f},
                                           RandomCase{"Mid", Rnd::Mid, 0.7f, 0.15f, 0.2f},
                                           RandomCase{"High", Rnd::High, 0.5f, 0.2f, 0.35f},
                                           // Above 1 on the source: the draw is not clamped.
                                           RandomCase{"HighAtFullVolume", Rnd::High, 1.0f, 0.2f, 0.35f}),
                         casename::ByName{});
