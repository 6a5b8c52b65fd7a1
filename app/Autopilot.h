#pragma once
// A bot that plays as a person would: it looks at the screen (which controls can be pressed,
// where the pinata, the candy and the spiky balls are, what the menu's coins and prices say) and
// acts only through the pointer, tapping controls at their centre and dragging to steer. On the
// menu it buys an upgrade whenever the coins cover one, Length and Size in turn, before it plays. It draws no
// random numbers, so a seeded headless run with the bot is as repeatable as one without it.
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "platform/base/Math.h"

namespace engine {
class Engine;
class Input;
class GameObject;
} // namespace engine

class PlayerEngine;

namespace app {

struct AutopilotDef {
    int reactionFrames = 20;         // frames a control has been in view before the bot taps it
    int menuPauseFrames = 45;        // frames the bot looks at the menu before it starts a run
    float maxSideSpeed = 6;          // units per second it steers sideways at most
    float steerGain = 5;             // sideways speed per unit of distance to where it wants to be
    float obstacleClearance = 0.95f; // centre distance it keeps from a spiky ball
    float fieldLimit = 1.8f;         // it never aims further from the centre line than this
    float maxDragPixels = 160;       // the furthest it lets the finger run ahead of the anchor
    float dragHeight = 0.8f;         // where the finger goes down, as a fraction of the screen height
};

class Autopilot {
public:
    explicit Autopilot(AutopilotDef def = {});

    // Once per frame, after the front end fed its input and before the frame runs.
    void BeforeFrame(engine::Engine& e);

    int taps() const { return taps_; }
    int runsStarted() const { return runsStarted_; }
    int purchases() const { return purchases_; }

private:
    void Tap(engine::Engine& e, const std::string& control);
    bool TapWhatIsShown(engine::Engine& e);
    void Steer(engine::Engine& e, PlayerEngine& pinata);
    void Lift(engine::Engine& e);
    // Whether the menu shows enough coins for this upgrade button's price, and it is its turn.
    bool CanBuy(engine::Engine& e, const std::string& control) const;
    // Where the bot wants the pinata's x to be: the best candy it can reach, away from spikes.
    float ChooseTargetX(engine::Engine& e, engine::Vector3 pinata, float riseSpeed);
    // An item's x after `seconds`, drifting and bouncing between the walls.
    static float PredictX(float x, float speed, float seconds);

    AutopilotDef def_;
    int taps_ = 0, runsStarted_ = 0, purchases_ = 0;
    bool nextLength_ = true; // whose turn it is: Length, then Size

    bool tapDown_ = false; // a tap's press went in last frame; its release goes in now
    engine::Vector2 tapAt_;
    std::map<std::string, int> inView_; // frames each control has been pressable without a break
    std::set<std::string> tappedOnce_;  // offer buttons already tried while they stay up

    bool dragging_ = false;
    float fingerX_ = 0, anchorX_ = 0; // the finger, and the game's trailing anchor as the bot models it

    // What it saw last frame, to tell how fast things drift sideways.
    struct Sighting {
        float x = 0;
        double time = 0;
    };
    std::map<uint64_t, Sighting> lastSeen_;
};

} // namespace app
