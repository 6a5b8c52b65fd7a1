#pragma once
// The player's local settings, as kept on this machine.

struct LocalSaveData {
    bool showTutorial;
    bool muteSounds;
    bool muteMusic;

    LocalSaveData() : showTutorial(true), muteSounds(false), muteMusic(false) {}

    bool operator==(const LocalSaveData&) const = default;
};
