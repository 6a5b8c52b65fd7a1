#pragma once
// Plays a JSON-lines script of timed actions into the engine (format: docs/headless.md).
#include <iosfwd>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/scene/Input.h"

namespace engine {

class Engine;

class ScriptPlayer {
public:
    struct Action {
        enum class Kind {
            Press,
            PointerDown,
            PointerMove,
            PointerUp,
            Key,
            KeyDown,
            KeyUp,
            Focus,
            TimeScale,
            Run,
            Quit,
            Capture,
            Wait
        };
        Kind kind = Kind::Run;
        long long atFrame = -1;  // absolute game frame, or -1
        double atSecond = -1;    // absolute real second, or -1
        long long runFrames = 0; // Run: frames to let pass before the next action
        double runSeconds = 0;   // Run: real seconds to let pass; Wait: how long at most
        std::string text;        // Press, Wait: control name; Capture: path
        float x = 0, y = -1;     // pointer position in screen pixels (y -1: middle of the screen)
        float value = 1;         // TimeScale
        Key key = Key::Enter;    // Key, KeyDown, KeyUp
        bool focused = true;     // Focus
        int line = 0;
    };

    // Parses the whole script first, so a bad line is refused before anything runs.
    bool Load(const std::string& path, std::string* error);
    bool LoadText(const std::string& text, std::string* error);
    static bool ParseLine(const nlohmann::json& j, int line, Action& out, std::string* error);

    // Applies every action that is due before this frame runs. Returns false once a quit was played
    // (after one more frame when a capture is still to be written).
    bool ApplyDue(Engine& e);
    bool finished() const {
        return next_ >= actions_.size() && waitFramesLeft_ <= 0 && waitUntilReal_ < 0 && !waitingFor_;
    }
    bool quitRequested() const { return quit_; }
    const std::vector<Action>& actions() const { return actions_; }
    // Where a failed expectation (a `wait` that ran out) is told besides the trace; null: nowhere.
    std::ostream* problems;

    ScriptPlayer();

private:
    std::vector<Action> actions_;
    size_t next_ = 0;
    long long waitFramesLeft_ = 0;
    double waitUntilReal_ = -1;
    const Action* waitingFor_ = nullptr; // a Wait whose control cannot be pressed yet
    double waitDeadline_ = 0;
    bool quit_ = false;
};

} // namespace engine
