#pragma once
// The engine: one frame loop over the scene, its clocks, physics, routines, tweens, audio,
// web requests and task queues. Front ends (window or headless) feed input and present frames;
// everything else is the same code path.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/audio/AudioDevice.h"
#include "platform/base/Clock.h"
#include "platform/base/Log.h"
#include "platform/base/Random.h"
#include "platform/base/ScreenSize.h"
#include "platform/base/Settings.h"
#include "platform/base/TaskQueue.h"
#include "platform/base/Trace.h"
#include "platform/scene/Input.h"
#include "platform/scene/Routine.h"
#include "platform/scene/Scene.h"

namespace engine {

class PhysicsWorld;
class TweenManager;
class WebClient;
class Prefs;
class UiSystem;
class BackendSdk;

struct EngineOptions {
    uint64_t seed = 1;
    AudioMode audio = AudioMode::Loopback;
    int screenWidth = 540, screenHeight = 960; // pixels, portrait 9:16
    std::string dataPath;                      // persistent data path; empty: the XDG default
    std::string renderDriver = "auto";         // a window's: auto, software, opengl or opengles2
    bool showFrameTime = false;                // a window draws its frame time in a corner
};

class Engine final : public ErrorReporter {
public:
    explicit Engine(EngineOptions options = {});
    // Shutdown(), then the rest.
    ~Engine() override;
    Engine(const Engine&) = delete;

    // Ends the scene, then lets the backend and the sound output go on a helper thread while
    // `meanwhile` (a front end's teardown, which must stay on this thread) runs here, then the UI,
    // prefs, web and tweens. Only the clocks, physics, the trace and the settings are left, and no
    // frame may run after it. Once done, later calls only run `meanwhile`.
    void Shutdown(const std::function<void()>& meanwhile = {});

    // The engine in use. There is one at a time; creating a second while one lives is an error.
    static Engine& Current();
    static bool HasCurrent();

    // One frame: main-thread tasks, UI-thread tasks, web poll, UI pointer, frame hooks, starts,
    // physics steps and contacts, updates, routines, tweens, late updates, destruction, audio.
    // The front end feeds input before and presents after.
    // A frame that begins paused is frozen, as an app covered by another screen on a phone: only
    // the UI-thread tasks, web poll, UI pointer, frame hooks, destruction and audio run, and only
    // the real clock and the frame count move. Pausing mid-frame lets the rest of that frame run.
    void Frame(double realDt);

    // Called every frame, paused or not, right after the UI pointer, with the real frame time:
    // for what covers the app and keeps its own time. Returns an id for RemoveFrameHook; a hook
    // removed while hooks run (itself included) is not called again.
    uint64_t AddFrameHook(std::function<void(double realDt)> hook);
    void RemoveFrameHook(uint64_t id);

    Scene& scene() { return *scene_; }
    Clock& clock() { return clock_; }
    Input& input() { return input_; }
    Random& random() { return random_; }
    Trace& trace() { return trace_; }
    Settings& settings() { return settings_; }
    const Settings& settings() const { return settings_; }
    Scheduler& scheduler() { return scheduler_; }
    TaskQueue& mainThread() { return mainThread_; }
    TaskQueue& uiThread() { return uiThread_; }
    PhysicsWorld& physics() { return *physics_; }
    AudioDevice& audio() { return *audio_; }
    TweenManager& tweens() { return *tweens_; }
    WebClient& web() { return *web_; }
    Prefs& prefs() { return *prefs_; }
    UiSystem& ui() { return *ui_; }
    // The backend SDK the app installed (EmbeddedBackend by default); null until then.
    BackendSdk* backend() { return backend_.get(); }
    void SetBackend(std::unique_ptr<BackendSdk> b);
    const EngineOptions& options() const { return options_; }
    // The persistent data path: EngineOptions::dataPath, else $XDG_DATA_HOME (absolute) or
    // ~/.local/share, followed by the app identifier. Not created here.
    const std::string& dataPath() const { return dataPath_; }

    int screenWidth() const { return screen_.width; }
    int screenHeight() const { return screen_.height; }
    void SetScreenSize(int w, int h);

    int targetFrameRate() const { return targetFrameRate_; }
    void SetTargetFrameRate(int fps) { targetFrameRate_ = fps; }

    // Uncaught errors of routines and callbacks: logged, traced and counted.
    void ReportError(const std::string& where, const std::string& what) override;
    int errorCount() const { return errorCount_; }

    // The app is paused while anyone holds it so: the platform (a screen that covers the app, as
    // a full-screen ad's) through SetPaused, others (a minimised window, the game's own pause)
    // under a name of their own, so that one letting go does not resume what another still holds.
    // Each change of the outcome is traced and broadcast as OnApplicationPause; paused frames are
    // frozen (Frame).
    void SetPaused(bool paused) { HoldPause(kPlatformPause, paused); }
    void HoldPause(const std::string& holder, bool paused);
    bool paused() const { return paused_; }
    bool pauseHeldBy(const std::string& holder) const { return pauseHolders_.count(holder) > 0; }
    static constexpr const char* kPlatformPause = "app";
    void SetFocused(bool focused);
    bool focused() const { return focused_; }

    // A PNG capture of the game view requested for the end of this frame (taken by the front end).
    void RequestCapture(std::string path) { pendingCapture_ = std::move(path); }
    std::string TakePendingCapture() { return std::exchange(pendingCapture_, {}); }
    bool capturePending() const { return !pendingCapture_.empty(); }

    // The window's secure flag: while it is on, the game's view is to stay out of captures. Set
    // it from a task on the UI-thread queue (uiThread()); each change is traced ("secure"). The
    // front end applies it where the platform can (X11 and Wayland cannot: docs/headless.md),
    // and the engine's own captures write nothing while it is on.
    void SetSecure(bool on);
    bool secure() const { return secure_; }

private:
    void RunFrameHooks(double realDt);

    EngineOptions options_;
    Clock clock_;
    Input input_;
    Random random_;
    Trace trace_;
    Settings settings_;
    TaskQueue mainThread_, uiThread_;
    Scheduler scheduler_;
    std::unique_ptr<PhysicsWorld> physics_;
    std::unique_ptr<AudioDevice> audio_;
    std::unique_ptr<TweenManager> tweens_;
    std::unique_ptr<WebClient> web_;
    std::unique_ptr<Prefs> prefs_;
    std::unique_ptr<UiSystem> ui_;
    std::unique_ptr<BackendSdk> backend_; // outlives the scene, whose components wait on it
    std::unique_ptr<Scene> scene_;        // last: its components go before the systems they use
    ScreenSize screen_;
    int targetFrameRate_ = -1;
    int errorCount_ = 0;
    bool paused_ = false, focused_ = true;
    std::set<std::string> pauseHolders_;
    bool secure_ = false;
    // Shared, so a hook that removes itself is not destroyed while it runs.
    std::map<uint64_t, std::shared_ptr<std::function<void(double)>>> frameHooks_;
    uint64_t nextFrameHook_ = 1;
    std::string pendingCapture_;
    std::string dataPath_;
};

} // namespace engine
