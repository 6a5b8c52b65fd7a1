// The game's two sound switches as a player uses them: SOUND in the settings and the menu's speaker
// are one effects switch, MUSIC is the toolkit player's own; both outlive a restart.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/GameArt.h"
#include "backend/LocalSaveSystem.h"
#include "core/SoundManager.h"
#include "gadgets/GoSound.h"
#include "platform/audio/AudioClip.h"
#include "platform/audio/AudioSource.h"
#include "platform/scene/GameObject.h"
#include "platform/ui/Image.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestGame.h"

using namespace engine;

namespace {

// Each test gets its own folder and game. The folder is a base class and the game a member, so the
// game is destroyed first and can still write while it shuts down.
class SoundSwitches : public ::testing::Test, protected testfiles::TempDir {
protected:
    SoundSwitches() : TempDir("sound_switches") { Launch(); }

    // A new process on the same data folder: the old game goes first, as only one engine may run.
    void Launch() {
        // The reset has to be its own step: assigning the new game directly would construct it
        // while the old one was still alive.
        game.reset();
        game = std::make_unique<testgame::TestGame>(path);
    }
    // Fetched anew on each call, as a reference kept across Launch would point to the destroyed
    // game.
    testgame::TestGame& g() { return *game; }

    AudioSource* Music() { return GoSound::Instance()->bgm.get(); }
    bool EffectsMuted() { return SoundManager::Instance()->isSoundsMute; }
    // Sprites are compared by pointer, so the tests expect GameArt to hand out the same object
    // each time for the same picture.
    std::shared_ptr<Sprite> Icon(const char* name) { return g().Obj(name)->GetComponent<Image>()->sprite; }
    std::string SettingsFile() { return testfiles::ReadAll(LocalSaveSystem::GetPath()); }
    // The file's last bytes: the three flags in member order, then the end record.
    static std::string Flipped(std::string file, size_t fromEnd) {
        // Counts back from the last byte, which is 0: in a file of 10 bytes, 2 is index 7 and 1 is
        // index 8. The file comes in by value, so the caller's copy stays as it was.
        char& flag = file[file.size() - 1 - fromEnd];
        flag = flag ? 0 : 1;
        return file;
    }
    // Distances from the end for Flipped. They hold as long as these flags and the end record
    // remain the last bytes written.
    static constexpr size_t kMuteSounds = 2, kMuteMusic = 1;

    // Effects reach a source of the game's manager that is not muted: the settings' close click.
    void ExpectEffectsHeard() {
        // Needs the settings to be open, and closes them. The count before the tap separates this
        // click from the sounds already in the trace.
        const size_t before = g().OfKind("sound_start").size();
        g().Tap("Button_CloseSettings");
        const auto started = g().OfKind("sound_start");
        ASSERT_EQ(started.size(), before + 1);
        EXPECT_EQ(started.back()["clip"], "Click");
        // More than one source may carry the click, so one that is not muted is enough.
        int unmutedClick = 0;
        for (GameObject* child : g().Obj("SoundManager")->children())
            if (auto* s = child->GetComponent<AudioSource>(); s && s->clip && s->clip->name() == "Click")
                unmutedClick += !s->mute;
        EXPECT_GE(unmutedClick, 1);
    }

    std::unique_ptr<testgame::TestGame> game;
};

TEST_F(SoundSwitches, MusicButtonMutesOnlyTheMusicAndShowsItOnItsButton) {
    g().AcceptConsentToMenu();
    ASSERT_NE(GoSound::Instance(), nullptr);
    EXPECT_FALSE(Music()->mute);
    EXPECT_EQ(Icon("Button_ToggleMusic_Icon"), app::GameArt::Note());
    g().Tap("Button_Settings");
    // Read after the settings are open, so that the tap on the switch is the one thing between the
    // two readings.
    const std::string before = SettingsFile();

    g().Tap("Button_ToggleMusic");
    EXPECT_TRUE(Music()->mute);
    EXPECT_TRUE(GoSound::Instance()->isMusicMute);
    EXPECT_FALSE(EffectsMuted());
    EXPECT_EQ(Icon("Button_ToggleMusic_Icon"), app::GameArt::NoteMuted());
    EXPECT_EQ(Icon("Button_ToggleSound_Icon"), app::GameArt::Speaker());
    // Compares the whole file: the music's byte must have changed and no other.
    EXPECT_EQ(SettingsFile(), Flipped(before, kMuteMusic));
    ExpectEffectsHeard();
}

TEST_F(SoundSwitches, SettingsSoundAndTheMenuSpeakerAreOneSwitchThatLeavesTheMusicAlone) {
    g().AcceptConsentToMenu();
    const std::string before = SettingsFile();
    g().Tap("Button_Settings");
    g().Tap("Button_ToggleSound");
    EXPECT_TRUE(EffectsMuted());
    EXPECT_FALSE(Music()->mute);
    EXPECT_EQ(Icon("Button_ToggleSound_Icon"), app::GameArt::SpeakerMuted());
    EXPECT_EQ(Icon("Button_ToggleMusic_Icon"), app::GameArt::Note());
    EXPECT_EQ(SettingsFile(), Flipped(before, kMuteSounds));
    // The speaker is on the menu, so the settings are closed before it is looked at. It must show
    // the change made there without having been pressed.
    g().Tap("Button_CloseSettings");
    EXPECT_EQ(Icon("Button_Sound_Icon"), app::GameArt::SpeakerMuted());

    g().Tap("Button_Sound");
    EXPECT_FALSE(EffectsMuted());
    EXPECT_EQ(Icon("Button_Sound_Icon"), app::GameArt::Speaker());
    // Switching off and on again brings back the same bytes, not just the same setting.
    EXPECT_EQ(SettingsFile(), before);
    // Opened again for two reasons: to see the menu's change on this button, and because
    // ExpectEffectsHeard taps the settings' close button.
    g().Tap("Button_Settings");
    EXPECT_EQ(Icon("Button_ToggleSound_Icon"), app::GameArt::Speaker());
    EXPECT_FALSE(Music()->mute);
    ExpectEffectsHeard();
}

TEST_F(SoundSwitches, BothSwitchesComeBackAfterARestartAndNothingElseInTheFileChanges) {
    g().AcceptConsentToMenu();
    const std::string before = SettingsFile();
    g().Tap("Button_Settings");
    g().Tap("Button_ToggleMusic");
    g().Tap("Button_ToggleSound");
    const std::string after = SettingsFile();
    // The two flags are separate bytes, so the flips can be applied in either order.
    EXPECT_EQ(after, Flipped(Flipped(before, kMuteMusic), kMuteSounds));

    Launch();
    // The consent was answered before the restart, so the menu is waited for directly.
    ASSERT_TRUE(g().RunUntil([&] { return g().Pressable("Button_Start"); }));
    EXPECT_TRUE(EffectsMuted());
    EXPECT_TRUE(GoSound::Instance()->isMusicMute);
    // The flag and the source are checked apart: a restored flag would not silence anything unless
    // it were also applied to the new player.
    EXPECT_TRUE(Music()->mute);
    EXPECT_EQ(Icon("Button_Sound_Icon"), app::GameArt::SpeakerMuted());
    EXPECT_EQ(Icon("Button_ToggleMusic_Icon"), app::GameArt::NoteMuted());
    g().Tap("Button_Settings");
    EXPECT_EQ(Icon("Button_ToggleSound_Icon"), app::GameArt::SpeakerMuted());
    // Starting up and opening the settings must leave the file as the last game wrote it.
    EXPECT_EQ(SettingsFile(), after);

    g().Tap("Button_ToggleMusic"); // music back, effects still off
    EXPECT_FALSE(Music()->mute);
    EXPECT_TRUE(EffectsMuted());
    // A second flip of the same byte undoes the first, so this leaves just the effects flag
    // changed against the original file.
    EXPECT_EQ(SettingsFile(), Flipped(after, kMuteMusic));
}

} // namespace
