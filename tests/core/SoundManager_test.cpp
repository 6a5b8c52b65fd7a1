/*
 * Runs SoundManager on a loopback audio device, where sound moves on with the frames, and checks
 * which requests get a source, what muting silences and what survives a restart. Start builds the
 * scene from the fixture's fields and runs one frame, on which the manager sets itself up; changes
 * to those fields therefore come before Start. Tests then request sounds through Play and look at
 * the pool of sources, at the peak of the last rendered audio and at the warnings gathered from
 * the trace. The last tests check the synthesised clips themselves and play one through the
 * manager.
 */
#include <gtest/gtest.h>

#include "tests/support/TestFiles.h"

#include <cmath>
#include <filesystem>
#include <future>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "backend/LocalSaveSystem.h"
#include "core/SoundManager.h"
#include "core/SoundSynth.h"
#include "platform/audio/AudioClip.h"
#include "platform/audio/AudioDevice.h"
#include "platform/audio/AudioSource.h"
#include "platform/engine/Engine.h"
#include "platform/sprite/Sprite.h"
#include "platform/ui/Image.h"

using namespace engine;
using Rnd = SoundManager::Rnd;

namespace {
constexpr double kFrame = 1.0 / 60.0;

// A sine at half of full level. The length is cut down to whole samples, so 0.05 s at 22050 per
// second gives 1102.
std::shared_ptr<AudioClip> Tone(std::string name, double seconds, double hz = 440) {
    std::vector<float> s(static_cast<size_t>(seconds * 22050));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * hz * i / 22050));
    return AudioClip::FromSamples(std::move(name), std::move(s), 22050);
}

std::shared_ptr<Sprite> Dot(uint8_t shade) {
    return Sprite::Create(1, 1, {shade, shade, shade, 255});
}

// A scene of the manager with its music and its button, on a loopback device so playback moves
// with the frames. Restart() builds it again over the same data folder, as a relaunch would.
struct SoundManagerTest : ::testing::Test {
    std::string dir = testfiles::MakeTempDir("sound_manager_test");
    // The lengths matter to the tests: at 60 frames per second "long" lasts 60 frames, "hum" 18,
    // "blip" 6 and "short" 3.
    std::vector<std::shared_ptr<AudioClip>> clips = {Tone("long", 1.0), Tone("short", 0.05),
                                                     Tone("blip", 0.1, 880), Tone("hum", 0.3, 220)};
    // The tests compare these as pointers, so they ask whether the button shows this very sprite
    // and not one that looks like it.
    std::shared_ptr<Sprite> on = Dot(255), off = Dot(40);
    int32_t poolSize = 10;
    std::unique_ptr<Engine> e;
    SoundManager* sound = nullptr;
    AudioSource* music = nullptr;
    Image* button = nullptr;
    std::vector<std::string> warnings;

    ~SoundManagerTest() override {
        // The engine has to go first, as it works on the folder that is removed next.
        e.reset();
        std::filesystem::remove_all(dir);
    }

    void Start() {
        // Ends the old engine before the new one is made. The assignment below would by itself
        // construct the new engine while the old one still lived.
        e.reset();
        warnings.clear();
        e = std::make_unique<Engine>(EngineOptions{.audio = AudioMode::Loopback, .dataPath = dir});
        // Set before the manager exists, so warnings from its start are gathered as well.
        e->trace().SetListener([this](const nlohmann::json& ev) {
            if (ev["k"] == "log" && ev["level"] == "warning") warnings.push_back(ev["text"]);
        });
        GameObject& obj = e->scene().CreateObject("SoundManager");
        music = &obj.AddComponent<AudioSource>(AudioSourceDef{.clip = Tone("bgm", 2.0, 330), .loop = true});
        music->Play();
        button = &e->scene().CreateObject("SoundButton").AddComponent<Image>();
        sound = &obj.AddComponent<SoundManager>();
        sound->bgm = music;
        sound->audioClips = clips;
        sound->poolSize = poolSize;
        sound->sound_Sprite = button;
        sound->sound_On = on;
        sound->sound_Off = off;
        // The manager takes up its clips, pool size and sprites on this first frame, so they must
        // be assigned above it.
        e->Frame(kFrame);
    }
    void Frames(int n) {
        for (int i = 0; i < n; ++i)
            e->Frame(kFrame);
    }
    void Play(const std::string& key, bool loop = false) {
        sound->PlaySound(key, Rnd::None, 0.7f, loop, 1.0f);
    }

    // The sources are found by the name of the manager's child objects. The music is a component
    // of the manager's own object and so is not among them.
    std::vector<AudioSource*> Pool() const {
        std::vector<AudioSource*> out;
        for (GameObject* child : sound->gameObject().children())
            if (child->name() == "AudioSource") out.push_back(child->GetComponent<AudioSource>());
        return out;
    }
    int PlayingWith(const std::string& clip) const {
        int n = 0;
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
};
} // namespace

TEST_F(SoundManagerTest, StartBuildsThePoolAsChildrenAndStartsWithSoundOnOnAFreshInstall) {
    Start();
    EXPECT_EQ(Pool().size(), 10u);
    EXPECT_EQ(Playing(), 0);
    EXPECT_FALSE(sound->isSoundsMute);
    EXPECT_FALSE(music->mute);
    EXPECT_EQ(button->sprite, on);
    // Nothing in the test saves, so the file on disk comes from starting up on an empty folder.
    EXPECT_TRUE(std::filesystem::exists(LocalSaveSystem::GetPath()));
    EXPECT_TRUE(warnings.empty());
}

TEST_F(SoundManagerTest, EleventhEffectWhileTenPlayIsDroppedUntilTheFrameAfterOneEnds) {
    Start();
    // One short and nine long sounds take up the ten sources, so the request after them finds none
    // free. It is dropped without a warning, as the last line of the test checks.
    Play("short");
    for (int i = 0; i < 9; ++i)
        Play("long");
    Play("blip");
    EXPECT_EQ(PlayingWith("blip"), 0);
    EXPECT_EQ(Playing(), 10);

    AudioSource* shortOne = nullptr;
    for (AudioSource* s : Pool())
        if (s->clip->name() == "short") shortOne = s;
    ASSERT_NE(shortOne, nullptr);
    // "short" ends after a few frames while the long ones need a full second, so just one source
    // can come free here.
    for (int i = 0; i < 60 && shortOne->isPlaying(); ++i)
        e->Frame(kFrame);
    ASSERT_FALSE(shortOne->isPlaying());

    Play("blip"); // the source has stopped but is not back yet
    EXPECT_EQ(PlayingWith("blip"), 0);
    // A finished source goes back to the pool during a frame, not at the moment it stops. This one
    // frame is what lets the next request through.
    e->Frame(kFrame);
    Play("blip");
    EXPECT_EQ(PlayingWith("blip"), 1);
    EXPECT_TRUE(shortOne->isPlaying());
    EXPECT_EQ(shortOne->clip->name(), "blip");
    EXPECT_TRUE(warnings.empty());
}

TEST_F(SoundManagerTest, MutingLetsAPlayingEffectFinishAndSilencesTheMusicAtOnce) {
    Start();
    Play("hum");
    sound->ToggleSounds();

    EXPECT_TRUE(sound->isSoundsMute);
    EXPECT_TRUE(music->mute);
    EXPECT_TRUE(music->isPlaying()); // muted, not stopped
    EXPECT_EQ(button->sprite, off);
    Play("blip");
    EXPECT_EQ(PlayingWith("blip"), 0);

    Frames(2);
    EXPECT_EQ(PlayingWith("hum"), 1);
    // The music is muted, so a peak above zero can come just from "hum".
    EXPECT_GT(e->audio().peakOfLastRender(), 0.0f); // the effect still sounds
    // Half a second, more than the 0.3 s of "hum".
    Frames(30);
    EXPECT_EQ(Playing(), 0);
    // The peak belongs to the latest render, so one more frame is run to get a block with no part
    // of the effect in it.
    Frames(1);
    EXPECT_EQ(e->audio().peakOfLastRender(), 0.0f); // music still running, but nothing heard

    sound->ToggleSounds();
    EXPECT_FALSE(music->mute);
    EXPECT_EQ(button->sprite, on);
    Play("blip");
    EXPECT_EQ(PlayingWith("blip"), 1);
    // Muting turns new requests away and leaves the pool's sources unmuted, which is why a playing
    // effect could finish.
    for (AudioSource* s : Pool())
        EXPECT_FALSE(s->mute);
}

TEST_F(SoundManagerTest, RestartKeepsTheMuteChoiceAsLastToggled) {
    for (int toggles : {0, 1, 2, 3}) {
        SCOPED_TRACE(toggles);
        // Empties the folder so that each number of toggles begins as a fresh install, with sound
        // on; an odd number then ends muted.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        Start();
        for (int i = 0; i < toggles; ++i)
            sound->ToggleSounds();
        const bool muted = toggles % 2 == 1;

        // The second Start works on the same folder, so the choice can have come just from the
        // saved file.
        Start();
        EXPECT_EQ(sound->isSoundsMute, muted);
        EXPECT_EQ(sound->localSaveData.muteSounds, muted);
        EXPECT_EQ(music->mute, muted);
        EXPECT_EQ(button->sprite, muted ? off : on);
        Play("blip");
        EXPECT_EQ(PlayingWith("blip"), muted ? 0 : 1);
    }
}

TEST_F(SoundManagerTest, ToggleReadsTheFileAfreshAndKeepsTheOtherSettings) {
    Start();
    LocalSaveData changed = LocalSaveSystem::Load();
    changed.showTutorial = false;
    changed.muteMusic = true;
    // The file now says muted while the manager in memory still says not. Toggling must flip the
    // file's value to false; flipping the one in memory would give true.
    changed.muteSounds = true; // someone else muted meanwhile
    LocalSaveSystem::Save(changed);

    sound->ToggleSounds();
    const LocalSaveData now = LocalSaveSystem::Load();
    EXPECT_FALSE(now.muteSounds);
    EXPECT_FALSE(now.showTutorial);
    EXPECT_TRUE(now.muteMusic);
    EXPECT_FALSE(sound->isSoundsMute);
}

TEST_F(SoundManagerTest, ClipNamedTwiceWarnsOnceAndTheFirstOnePlays) {
    // The same name on two different clips, so the check below tells them apart by pointer.
    const auto first = Tone("dup", 0.2), second = Tone("dup", 0.5);
    clips = {first, Tone("other", 0.1), second};
    Start();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "SoundManager: dup was assigned twice, Registration was ignored.");

    for (int i = 0; i < 3; ++i)
        Play("dup");
    int withFirst = 0;
    for (AudioSource* s : Pool())
        if (s->isPlaying()) withFirst += s->clip == first;
    EXPECT_EQ(withFirst, 3);
    // Still one: the warning belongs to registration, and playing the clip does not repeat it.
    EXPECT_EQ(warnings.size(), 1u);
}

TEST_F(SoundManagerTest, RandomisationStaysInItsRangeAndNoneIsExact) {
    struct Case {
        Rnd level;
        float volume, pitch, volumeSpread, pitchSpread;
    };
    // The spreads are added to or taken from the requested values. Low at volume 0.7 and pitch 1.3
    // must stay within 0.6 to 0.8 and 1.2 to 1.4; High at 0.5 and 1.0 within 0.3 to 0.7 and 0.65
    // to 1.35.
    const Case cases[] = {{Rnd::None, 1.0f, 1.0f, 0.0f, 0.0f},
                          {Rnd::Low, 0.7f, 1.3f, 0.1f, 0.1f},
                          {Rnd::Mid, 0.7f, 1.0f, 0.15f, 0.2f},
                          {Rnd::High, 0.5f, 1.0f, 0.2f, 0.35f}};
    poolSize = 1; // looping requests hand the one source straight back, so it can be read each time
    Start();
    AudioSource* only = Pool().at(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.level));
        bool varied = false;
        for (int i = 0; i < 50; ++i) {
            sound->PlaySound("hum", c.level, c.volume, true, c.pitch);
            if (c.level == Rnd::None) {
                EXPECT_EQ(only->volume, c.volume);
                EXPECT_EQ(only->pitch, c.pitch);
            }
            EXPECT_GE(only->volume, c.volume - c.volumeSpread - 1e-6f);
            EXPECT_LE(only->volume, c.volume + c.volumeSpread + 1e-6f);
            EXPECT_GE(only->pitch, c.pitch - c.pitchSpread - 1e-6f);
            EXPECT_LE(only->pitch, c.pitch + c.pitchSpread + 1e-6f);
            // One request out of the 50 in which both volume and pitch differ is enough; the range
            // checks alone would also pass if nothing were varied.
            varied |= only->volume != c.volume && only->pitch != c.pitch;
        }
        EXPECT_EQ(varied, c.level != Rnd::None);
    }
}

TEST_F(SoundManagerTest, LoopingRequestFreesItsSourceAtOnceAndTheNextRequestThereReplacesTheLoop) {
    Start();
    Play("hum", /*loop=*/true);
    EXPECT_EQ(PlayingWith("hum"), 1);
    // The looping source is handed back behind the nine that are still free. Nine requests use
    // those up, and the tenth takes the source on which "hum" is playing.
    for (int i = 0; i < 10; ++i)
        Play("blip"); // the tenth reaches the looping source
    EXPECT_EQ(PlayingWith("hum"), 0);
    EXPECT_EQ(PlayingWith("blip"), 10);
    // The reused source must lose its loop flag as well, or the new sound would repeat without
    // end.
    for (AudioSource* s : Pool())
        EXPECT_FALSE(s->loop);
    Frames(20);
    EXPECT_EQ(Playing(), 0); // the replacement played once
}

TEST_F(SoundManagerTest, UnregisteredKeyWarnsEvenWhileMutedAndUsesNoSource) {
    for (bool muted : {false, true}) {
        SCOPED_TRACE(muted);
        Start();
        if (muted) sound->ToggleSounds();
        // Drops what starting and toggling may have logged, so the count covers the one request
        // below.
        warnings.clear();
        Play("Nope");
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0], "Sound with key Nope is not registered.");
        EXPECT_EQ(Playing(), 0);
        if (muted) sound->ToggleSounds(); // leave the file as found for the next case
    }
}

TEST(SoundSynth, EveryRequestedKeyHasAShortClipAndTheMusicLoops) {
    // The order counts too: effects are compared with this list by position, so a new effect has
    // to be entered at the same place in both.
    const std::vector<std::string> keys = {"StartGame", "ItemCollection", "RareItem", "ReviveOffer",
                                           "TwitchEnd", "RushRV",         "Revive",   "Triple",
                                           "Click",     "Error",          "Upgrade"};
    const auto effects = SoundSynth::Effects();
    ASSERT_EQ(effects.size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE(keys[i]);
        EXPECT_EQ(effects[i]->name(), keys[i]);
        EXPECT_EQ(effects[i]->sampleRate(), SoundSynth::kSampleRate);
        EXPECT_LE(effects[i]->length(), 1.0);
        // The largest absolute sample, since a wave swings to both sides of zero.
        float peak = 0;
        for (float s : effects[i]->samples())
            peak = std::max(peak, std::abs(s));
        EXPECT_GT(peak, 0.05f);                                   // audible
        EXPECT_LE(peak, 1.0f);                                    // never clipped
        EXPECT_LT(std::abs(effects[i]->samples().back()), 0.01f); // ends without a click
    }
    const auto music = SoundSynth::Music();
    EXPECT_EQ(music->name(), "bgm");
    // Quiet at both ends, so looping does not click at the seam.
    EXPECT_LT(std::abs(music->samples().front()), 0.01f);
    EXPECT_LT(std::abs(music->samples().back()), 0.01f);
}

TEST(SoundSynth, SynthesisedClipsPlayThroughTheManager) {
    const std::string dir = testfiles::MakeTempDir("sound_synth_test");
    {
        Engine e(EngineOptions{.audio = AudioMode::Loopback, .dataPath = dir});
        auto& sound = e.scene().CreateObject("SoundManager").AddComponent<SoundManager>();
        // No music, button or sprites are set here, so this also shows that the manager starts and
        // plays without them.
        sound.audioClips = SoundSynth::Effects();
        e.Frame(kFrame);
        sound.PlaySound("Triple", Rnd::None, 0.7f, false, 1.0f);
        e.Frame(kFrame);
        // The engine lives in the inner block, so it is destroyed before its folder is removed.
        EXPECT_GT(e.audio().peakOfLastRender(), 0.0f);
    }
    std::filesystem::remove_all(dir);
}

TEST(SoundSynth, ClipsMadeAheadAreTheSameSoundsAndTakenOnce) {
    // Made before MakeAhead is called, as the reference for the comparison. The samples must match
    // exactly, so the synthesis has to give the same values on every run.
    const auto effects = SoundSynth::Effects();
    const auto music = SoundSynth::Music();
    std::future<void> ahead = SoundSynth::MakeAhead();
    ASSERT_TRUE(ahead.valid());
    const auto aheadEffects = SoundSynth::Effects(); // waits for the thread if need be
    const auto aheadMusic = SoundSynth::Music();
    // Waits for the thread to finish and passes on an exception thrown in it, which would fail the
    // test.
    ahead.get();
    ASSERT_EQ(aheadEffects.size(), effects.size());
    for (size_t i = 0; i < effects.size(); ++i) {
        SCOPED_TRACE(effects[i]->name());
        EXPECT_EQ(aheadEffects[i]->name(), effects[i]->name());
        EXPECT_EQ(aheadEffects[i]->samples(), effects[i]->samples());
    }
    EXPECT_EQ(aheadMusic->samples(), music->samples());
    // Each scene owns its clips: the next one asking gets clips of its own.
    const auto next = SoundSynth::Effects();
    // A pointer comparison: the clips made ahead have been handed out, so a later call returns new
    // objects, though they sound the same.
    EXPECT_NE(next[0], aheadEffects[0]);
    EXPECT_NE(SoundSynth::Music(), aheadMusic);
}
