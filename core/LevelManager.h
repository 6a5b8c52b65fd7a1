#pragma once
// Creates the level at the start of a run and removes it at the end, and plays the two scripted
// motions of the pinata: the descent to the bottom of the shaft and the twitch after the ascent.
#include "platform/base/Object.h"
#include "platform/scene/Component.h"
#include "platform/scene/GameObject.h"
#include "platform/scene/Routine.h"
#include "platform/scene/Template.h"

class LevelManager : public engine::Component {
public:
    static LevelManager* Instance() { return instance; }

    // Scene settings.
    engine::Template playerTemplate; // the pinata
    float playerDescend_Duration = 1;
    float exitTwitch_DownPartDuration = 1;
    float exitTwitch_UpPartDuration = 1;
    float exitTwitch_YPosDownBuffer = 0.8f;
    float exitTwitch_YPosUpBugger = 6;

    void Awake() override;
    void OnDestroy() override;

    void CreateNewLevel();
    // Started on the level by the run start: creates the pinata and lowers it to the bottom.
    engine::Routine DescendPlayerMotion();
    // Started on the pinata when its ascent ends; hands over to the game-over sequence.
    engine::Routine PinataTwitchMotion();
    // Removes the pinata, every item, rare item and obstacle, and puts the camera back on top.
    void DestroyLevel();

private:
    static LevelManager* instance;

    engine::Weak<engine::GameObject> player; // the pinata of the current run
    float playerDescend_TargetY = 0;
};
