/*
 * Builds the parts of a running engine, publishes them through Current<T>, drives them frame by
 * frame and takes them down again. Plain members are installed before the heap-held parts, so a
 * part under construction can reach them. Frame samples the pause state once, then hands control
 * from part to part; the calls wrapped in Guard turn an exception into a ReportError and let the
 * frame go on. Teardown starts with the scene and leaves the clock, trace and other plain members
 * until the destructor.
 */
#include "platform/engine/Engine.h"

#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/audio/AudioDevice.h"
#include "platform/base/Current.h"
#include "platform/base/Log.h"
#include "platform/io/Application.h"
#include "platform/io/Prefs.h"
#include "platform/io/WebClient.h"
#include "platform/physics/PhysicsWorld.h"
#include "platform/sdk/BackendSdk.h"
#include "platform/tween/TweenManager.h"
#include "platform/ui/UiSystem.h"

namespace engine {

namespace {
Engine* g_current = nullptr;

// Publishes the part before handing back ownership, so the parts built after it can already find
// it.
template <class T> std::unique_ptr<T> Installed(std::unique_ptr<T> part) {
    engine::Current<T>::Install(part.get());
    return part;
}

// The part goes before it stops being the current one: its destructor may still reach it.
template <class T> void Uninstall(std::unique_ptr<T>& part) {
    // reset() empties the pointer before it deletes, so a destructor still finds its part through
    // Current<T> but not through the engine's accessor.
    part.reset();
    engine::Current<T>::Install(nullptr);
}
} // namespace

Engine& Engine::Current() {
    if (!g_current) throw std::logic_error("no engine is running");
    return *g_current;
}

bool Engine::HasCurrent() {
    return g_current != nullptr;
}

Engine::Engine(EngineOptions options)
    : options_(std::move(options)),
      random_(options_.seed), screen_{options_.screenWidth, options_.screenHeight} {
    // Throwing before the first Install leaves the running engine's entries as they were; this
    // object's destructor does not run.
    if (g_current) throw std::logic_error("an engine is already running");
    g_current = this;
    Log::SetEnabled(true);
    engine::Current<ErrorReporter>::Install(this);
    engine::Current<Clock>::Install(&clock_);
    engine::Current<Input>::Install(&input_);
    engine::Current<Random>::Install(&random_);
    engine::Current<Trace>::Install(&trace_);
    engine::Current<Scheduler>::Install(&scheduler_);
    engine::Current<ScreenSize>::Install(&screen_);
    dataPath_ = Application::ResolveDataPath(options_.dataPath);
    Application::InstallDataPath(dataPath_);
    physics_ = Installed(std::make_unique<PhysicsWorld>());
    audio_ = Installed(std::make_unique<AudioDevice>(options_.audio));
    tweens_ = Installed(std::make_unique<TweenManager>());
    web_ = Installed(std::make_unique<WebClient>());
    prefs_ = Installed(std::make_unique<Prefs>(dataPath_ + "/prefs.json"));
    ui_ = Installed(std::make_unique<UiSystem>());
    scene_ = Installed(std::make_unique<Scene>());
}

void Engine::Shutdown(const std::function<void()>& meanwhile) {
    // A null scene_ marks a shutdown already done, which lets the destructor call this again.
    if (!scene_) {
        if (meanwhile) meanwhile();
        return;
    }
    scene_->Clear();
    Uninstall(scene_);
    // Closing the backend (its store's last write-back) and the sound output mostly waits on a
    // disk and on the sound library: a helper each waits for them while this thread takes the
    // front end down. Both stay current until they are gone, as their destructors may reach them.
    std::thread closer([this] { backend_.reset(); });
    std::thread soundCloser([this] { audio_.reset(); });
    // An exception from meanwhile is held until both helpers are joined: destroying a thread that
    // is still joinable would end the process.
    std::exception_ptr failed;
    try {
        if (meanwhile) meanwhile();
    } catch (...) {
        failed = std::current_exception();
    }
    closer.join();
    soundCloser.join();
    engine::Current<BackendSdk>::Install(nullptr);
    engine::Current<AudioDevice>::Install(nullptr);
    // After the backend: its requests and settings live in these.
    Uninstall(ui_);
    Uninstall(prefs_);
    Uninstall(web_);
    Uninstall(tweens_);
    // Rethrown only once the parts are down. The destructor passes no meanwhile, so nothing is
    // rethrown from there.
    if (failed) std::rethrow_exception(failed);
}

Engine::~Engine() {
    Shutdown();
    Uninstall(physics_);
    trace_.Close();
    Application::InstallDataPath({});
    engine::Current<ScreenSize>::Install(nullptr);
    engine::Current<Scheduler>::Install(nullptr);
    engine::Current<Trace>::Install(nullptr);
    engine::Current<Random>::Install(nullptr);
    engine::Current<Input>::Install(nullptr);
    engine::Current<Clock>::Install(nullptr);
    engine::Current<ErrorReporter>::Install(nullptr);
    g_current = nullptr;
}

void Engine::SetBackend(std::unique_ptr<BackendSdk> b) {
    // The new backend becomes current before the assignment below destroys the old one. Passing
    // null leaves no backend.
    engine::Current<BackendSdk>::Install(b.get());
    backend_ = std::move(b);
}

void Engine::SetScreenSize(int w, int h) {
    // Assigned in place, because Current<ScreenSize> holds this member's address.
    screen_ = {w, h};
}

void Engine::ReportError(const std::string& where, const std::string& what) {
    ++errorCount_;
    trace_.Emit("error", {{"where", where}, {"what", what}});
    Log::Error(where + ": " + what);
}

// Holders form a set, so holding twice under one name counts once and letting go without holding
// does nothing. If "app" and "menu" both hold and "app" lets go, one holder remains, the outcome
// is still paused and nothing is broadcast.
void Engine::HoldPause(const std::string& holder, bool paused) {
    if (paused)
        pauseHolders_.insert(holder);
    else
        pauseHolders_.erase(holder);
    paused = !pauseHolders_.empty();
    if (paused == paused_) return;
    // Stored before the broadcast, so a handler that reads paused() or calls HoldPause sees the
    // new state.
    paused_ = paused;
    trace_.Emit("pause", {{"paused", paused}});
    scene_->BroadcastPause(paused);
}

void Engine::SetFocused(bool focused) {
    if (focused == focused_) return;
    focused_ = focused;
    trace_.Emit("focus", {{"focused", focused}});
    scene_->BroadcastFocus(focused);
}

void Engine::SetSecure(bool on) {
    if (on == secure_) return;
    secure_ = on;
    trace_.Emit("secure", {{"on", on}});
}

namespace {
// Catches what derives from std::exception; anything else passes through to the caller.
template <class Fn> void Guard(Engine& e, const char* where, Fn&& fn) {
    try {
        fn();
    } catch (const std::exception& ex) {
        e.ReportError(where, ex.what());
    }
}
} // namespace

uint64_t Engine::AddFrameHook(std::function<void(double)> hook) {
    // Ids count up from 1 and are not reused, so an old id cannot remove a later hook. They also
    // make the map's order the order of adding.
    const uint64_t id = nextFrameHook_++;
    frameHooks_.emplace(id, std::make_shared<std::function<void(double)>>(std::move(hook)));
    return id;
}

void Engine::RemoveFrameHook(uint64_t id) {
    frameHooks_.erase(id);
}

void Engine::RunFrameHooks(double realDt) {
    if (frameHooks_.empty()) return;
    // Hooks added meanwhile wait for the next frame; removed ones are skipped.
    std::vector<uint64_t> ids;
    ids.reserve(frameHooks_.size());
    for (auto& [id, hook] : frameHooks_)
        ids.push_back(id);
    for (uint64_t id : ids) {
        auto it = frameHooks_.find(id);
        if (it == frameHooks_.end()) continue;
        std::shared_ptr<std::function<void(double)>> hook = it->second;
        Guard(*this, "frame hook", [&] { (*hook)(realDt); });
    }
}

void Engine::Frame(double realDt) {
    // The whole frame follows the state it began in.
    const bool frozen = paused_;
    // Gives the number of fixed steps this frame owes; with 0 the loop below is skipped and the
    // updates still run.
    const int steps = clock_.BeginFrame(realDt, frozen);
    if (!frozen)
        mainThread_.RunPending([this](const std::string& what) { ReportError("main-thread task", what); });
    uiThread_.RunPending([this](const std::string& what) { ReportError("ui-thread task", what); });
    Guard(*this, "web", [&] { web_->Poll(); });
    Guard(*this, "ui input", [&] { ui_->ProcessPointer(input_); });
    RunFrameHooks(realDt);
    if (!frozen) {
        scene_->RunStarts();
        for (int i = 0; i < steps; ++i) {
            clock_.BeginFixedStep();
            scene_->RunFixedUpdate();
            Guard(*this, "physics", [&] { physics_->Step(static_cast<float>(clock_.fixedDeltaTime())); });
            physics_->DeliverContacts();
            clock_.EndFixedStep();
            // Starts what the step or its contacts created before the next step or the update
            // reaches it.
            scene_->RunStarts();
        }
        scene_->RunUpdate();
        scheduler_.ResumeAll();
        Guard(*this, "tweens", [&] { tweens_->Advance(clock_.deltaTime()); });
        scene_->RunLateUpdate();
    }
    scene_->FlushDestroyed();
    // Takes the real frame time, not clock_.deltaTime(), and also runs in frozen frames.
    Guard(*this, "audio", [&] { audio_->Advance(realDt); });
}

} // namespace engine
