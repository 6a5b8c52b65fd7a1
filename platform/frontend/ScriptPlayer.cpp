/*
 * Reads a script of one JSON object a line and plays it into the engine as input, state changes
 * and waits. Loading checks each line and turns it into an Action, so a bad value is reported with
 * its line number before anything is played. ApplyDue is then called once before each frame: it
 * first settles a wait left by an earlier call, then applies actions in file order until one is
 * not yet due, starts a wait or quits. Its result tells the run loop whether to go on.
 */
#include "platform/frontend/ScriptPlayer.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "platform/base/Clock.h"
#include "platform/base/Log.h"
#include "platform/engine/Engine.h"
#include "platform/frontend/ScreenCapture.h"
#include "platform/io/AtomicFile.h"
#include "platform/ui/UiSystem.h"

namespace engine {

namespace {
using Kind = ScriptPlayer::Action::Kind;

struct KindName {
    const char* name;
    Kind kind;
};
constexpr KindName kKinds[] = {{"press", Kind::Press},
                               {"pointer_down", Kind::PointerDown},
                               {"pointer_move", Kind::PointerMove},
                               {"pointer_up", Kind::PointerUp},
                               {"key", Kind::Key},
                               {"key_down", Kind::KeyDown},
                               {"key_up", Kind::KeyUp},
                               {"focus", Kind::Focus},
                               {"timescale", Kind::TimeScale},
                               {"run", Kind::Run},
                               {"quit", Kind::Quit},
                               {"capture", Kind::Capture},
                               {"wait", Kind::Wait}};

// What a script may ask for: far beyond any real run, and each exact in its field's type.
struct Bound {
    double low, high;
    // When set, a fraction is refused even inside the range.
    bool whole;
};
constexpr Bound kFrameBound{0, 1e12, true};     // frames: about 500 years at 60 a second
constexpr Bound kSecondBound{0, 1e9, false};    // seconds: about 30 years
constexpr Bound kPixelBound{-1e6, 1e6, false};  // pointer positions, screen pixels
constexpr Bound kTimeScaleBound{0, 100, false}; // the global time scale

// Fifteen digits keep the bounds readable: 1e12 prints as 1000000000000, where the default
// precision of six would give 1e+12.
std::string FormatNumber(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
}

// Returns false in each case, so a caller can report and leave in one statement; a null error only
// drops the text.
bool Fail(std::string* error, int line, const std::string& what) {
    if (error) *error = "script line " + std::to_string(line) + ": " + what;
    return false;
}
} // namespace

// Fills a from one line's object. On failure a may be half filled, and LoadText does not keep it.
// Number fields are checked whatever the action is, so a "press" with a bad "x" is refused too.
bool ScriptPlayer::ParseLine(const nlohmann::json& j, int line, Action& a, std::string* error) {
    if (!j.is_object()) return Fail(error, line, "expected a JSON object");
    if (!j.contains("do") || !j["do"].is_string())
        return Fail(error, line, "missing \"do\" (the action name)");
    const std::string name = j["do"];
    bool known = false;
    for (auto& k : kKinds)
        if (name == k.name) {
            a.kind = k.kind;
            known = true;
        }
    if (!known) return Fail(error, line, "unknown action \"" + name + "\"");
    a.line = line;
    // Each number is checked against its field's range while it is still a double: converting one
    // that does not fit (1e300 frames) is undefined, not an error.
    auto number = [&](const char* key, const Bound& b, auto& out) -> bool {
        // A missing key leaves the Action's default in place.
        if (!j.contains(key)) return true;
        if (!j[key].is_number()) return Fail(error, line, std::string("\"") + key + "\" must be a number");
        const double v = j[key].get<double>();
        // The negated range test also refuses a NaN. For "frame", 2.5 is in range but differs from
        // its floor of 2, and 1e300 is above 1e12; both end in the message below.
        if (!(v >= b.low && v <= b.high) || (b.whole && v != std::floor(v)))
            return Fail(error, line,
                        std::string("\"") + key + "\" must be " + (b.whole ? "a whole number" : "a number") +
                            " from " + FormatNumber(b.low) + " to " + FormatNumber(b.high) + ", not " +
                            j[key].dump());
        out = static_cast<std::decay_t<decltype(out)>>(v);
        return true;
    };
    if (!number("frame", kFrameBound, a.atFrame) || !number("second", kSecondBound, a.atSecond)) return false;
    if (!number("x", kPixelBound, a.x) || !number("y", kPixelBound, a.y)) return false;
    if (!number("value", kTimeScaleBound, a.value)) return false;
    if (!number("frames", kFrameBound, a.runFrames) || !number("seconds", kSecondBound, a.runSeconds))
        return false;
    if (a.kind == Kind::Press || a.kind == Kind::Capture || a.kind == Kind::Wait) {
        const char* key = a.kind == Kind::Capture ? "path" : "control";
        if (!j.contains(key) || !j[key].is_string())
            return Fail(error, line, std::string("\"") + name + "\" needs \"" + key + "\"");
        a.text = j[key];
    }
    if (a.kind == Kind::Key || a.kind == Kind::KeyDown || a.kind == Kind::KeyUp) {
        if (!j.contains("key") || !j["key"].is_string())
            return Fail(error, line, "\"" + name + "\" needs \"key\" (a key name such as \"Escape\")");
        const std::string key = j["key"];
        const auto k = KeyFromName(key);
        if (!k) {
            std::string known;
            for (int i = 0; i < static_cast<int>(Key::Count); ++i)
                known += (i ? ", " : "") + std::string(KeyName(static_cast<Key>(i)));
            return Fail(error, line, "unknown key \"" + key + "\" (one of " + known + ")");
        }
        a.key = *k;
    }
    if (a.kind == Kind::Focus) {
        if (!j.contains("focused") || !j["focused"].is_boolean())
            return Fail(error, line, "\"focus\" needs \"focused\": true or false");
        a.focused = j["focused"];
    }
    // Zero counts as not given. When both are positive, ApplyDue goes by the frames and ignores
    // the seconds.
    if (a.kind == Kind::Run && a.runFrames <= 0 && a.runSeconds <= 0)
        return Fail(error, line, "\"run\" needs a positive \"frames\" or \"seconds\"");
    if (a.kind == Kind::Wait && a.runSeconds <= 0)
        return Fail(error, line, "\"wait\" needs a positive \"seconds\" (how long at most)");
    return true;
}

ScriptPlayer::ScriptPlayer() : problems(&std::cerr) {}

// Replaces the loaded actions and starts from the first. It stops at the first bad line, with the
// lines before it already in actions_; text without actions loads as an empty script.
bool ScriptPlayer::LoadText(const std::string& text, std::string* error) {
    actions_.clear();
    next_ = 0;
    // Points into actions_, so it may not outlive the list just cleared.
    waitingFor_ = nullptr;
    std::istringstream in(text);
    std::string s;
    int line = 0;
    while (std::getline(in, s)) {
        // Skipped lines count too, so reported numbers match the file.
        ++line;
        // Skips blank lines and # comments. The first test must come first: it makes sure there is
        // a character to index. The \r covers blank lines in files with CRLF endings.
        if (s.find_first_not_of(" \t\r") == std::string::npos || s[s.find_first_not_of(" \t")] == '#')
            continue;
        // With exceptions turned off, bad JSON comes back as a discarded value.
        nlohmann::json j = nlohmann::json::parse(s, nullptr, false);
        if (j.is_discarded()) return Fail(error, line, "not valid JSON");
        Action a;
        if (!ParseLine(j, line, a, error)) return false;
        actions_.push_back(a);
    }
    return true;
}

// Reading problems get the "cannot read script" prefix; errors in the content come from LoadText
// with their line number.
bool ScriptPlayer::Load(const std::string& path, std::string* error) {
    std::string text, why;
    switch (AtomicFile::Read(path, text, &why)) {
    case AtomicFile::ReadStatus::Ok:
        return LoadText(text, error);
    case AtomicFile::ReadStatus::Missing:
        why = path + " does not exist";
        break;
    case AtomicFile::ReadStatus::Failed:
        break;
    }
    if (error) *error = "cannot read script: " + why;
    return false;
}

// True lets the coming frame run, false ends the run loop before it. At most one kind of wait is
// started per call, since starting one returns at once.
bool ScriptPlayer::ApplyDue(Engine& e) {
    if (quit_) return false;
    // For "frames": 3 the starting call stores 2 and its frame is the first; the next two calls
    // count down to 0, and the fourth goes on with the script.
    if (waitFramesLeft_ > 0) {
        --waitFramesLeft_;
        return true;
    }
    const double now = e.clock().realtime();
    if (waitUntilReal_ >= 0) {
        // The small tolerance absorbs rounding: sixty added steps of 1/60 s may end just short of
        // 1, which would cost an extra frame.
        if (now + 1e-9 < waitUntilReal_) return true;
        waitUntilReal_ = -1;
    }
    if (waitingFor_) {
        // Probed before the deadline is looked at, so a control that becomes reachable just as
        // time runs out still counts. Either way the actions after the wait can apply in this same
        // call.
        if (!e.ui().ProbeControl(waitingFor_->text).reached) {
            if (now + 1e-9 < waitDeadline_) return true;
            // The script's expectation failed: the run reports it and the script goes on.
            const std::string what = "line " + std::to_string(waitingFor_->line) + ": control '" +
                                     waitingFor_->text + "' could not be pressed within " +
                                     FormatNumber(waitingFor_->runSeconds) +
                                     " s: " + e.ui().ProbeControl(waitingFor_->text).reason;
            e.ReportError("script", what);
            if (problems) *problems << "script " << what << "\n" << std::flush;
        }
        waitingFor_ = nullptr;
    }
    // The coming frame is not counted yet. With frameCount() at 9 this is 10, so an action for
    // frame 10 applies now and one for 11 does not.
    const long long upcoming = e.clock().frameCount() + 1;
    while (next_ < actions_.size()) {
        const Action& a = actions_[next_];
        // An action that is not due holds back those after it: a line for frame 50 placed after
        // one for frame 100 also waits until 100. With both a frame and a second, both must be
        // reached.
        if (a.atFrame >= 0 && upcoming < a.atFrame) break;
        if (a.atSecond >= 0 && now + 1e-9 < a.atSecond) break;
        // Moved on before the action runs, so the returns below resume at the next one.
        ++next_;
        // A negative y means the middle of the screen: 480 at a height of 960.
        const float y = a.y < 0 ? e.screenHeight() * 0.5f : a.y;
        switch (a.kind) {
        case Kind::Press:
            e.ui().PressControl(a.text);
            break;
        case Kind::PointerDown:
            e.input().FeedDown(a.x, y);
            break;
        case Kind::PointerMove:
            e.input().FeedMove(a.x, y);
            break;
        case Kind::PointerUp:
            e.input().FeedUp(a.x, y);
            break;
        case Kind::Key:
            // Press and release are both fed before the same frame.
            e.input().FeedKeyDown(a.key);
            e.input().FeedKeyUp(a.key);
            break;
        case Kind::KeyDown:
            e.input().FeedKeyDown(a.key);
            break;
        case Kind::KeyUp:
            e.input().FeedKeyUp(a.key);
            break;
        case Kind::Focus:
            e.SetFocused(a.focused);
            break;
        case Kind::TimeScale:
            Time::SetTimeScale(a.value);
            break;
        case Kind::Capture:
            ScreenCapture::CaptureScreenshot(a.text);
            break;
        case Kind::Quit:
            // Makes the next call return false at its first line, so a pending capture gets one
            // more frame and no further action is applied.
            quit_ = true;
            // A capture asked for just before is written at the end of a frame: let that one run.
            return e.capturePending();
        case Kind::Wait:
            // Already reachable: the script goes on in this frame without a wait.
            if (e.ui().ProbeControl(a.text).reached) break;
            // Stays valid because playing does not change actions_; only loading does, and that
            // clears it.
            waitingFor_ = &a;
            // At 2 s on the real clock, "seconds": 5 gives a deadline of 7 s.
            waitDeadline_ = now + a.runSeconds;
            return true;
        case Kind::Run:
            // This frame is the first of the wait.
            if (a.runFrames > 0)
                waitFramesLeft_ = a.runFrames - 1;
            else
                waitUntilReal_ = now + a.runSeconds;
            return true;
        }
    }
    return true;
}

} // namespace engine
