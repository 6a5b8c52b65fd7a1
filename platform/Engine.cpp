/*
 * Owns the subsystems and drives them through one frame in a fixed order. Only one engine can
 * exist at a time, and other code reaches it through Current(). A frame advances the clock,
 * handles queued tasks, web and input, then runs the scene with physics, routines and tweens, and
 * finishes with destruction and audio. Pausing skips the scene part and the main-thread tasks,
 * while the rest goes on.
 */
#include "platform/Engine.h"

#include <stdexcept>
#include <vector>

#include "platform/Application.h"
#include "platform/AudioDevice.h"
#include "platform/BackendSdk.h"
#include "platform/Log.h"
#include "platform/PhysicsWorld.h"
#include "platform/Prefs.h"
#include "platform/TweenManager.h"
#include "platform/UiSystem.h"
#include "platform/WebClient.h"

namespace engine {

namespace {
Engine* g_current = nullptr;

} // namespace

Engine& Engine::Current() {
    if (!g_current) throw std::logic_error("no engine is running");
    return *g_current;
}

bool Engine::HasCurrent() {
    return g_current != nullptr;
}

Engine::Engine(EngineOptions options)
    : options_(std::move(options)), random_(options_.seed), screenWidth_(options_.screenWidth),
      screenHeight_(options_.screenHeight) {
    if (g_current) throw std::logic_error("an engine is already running");
    // Set before the subsystems are built, so their constructors can already call Current().
    g_current = this;
    Log::SetEnabled(true);
    // Must come before Prefs, whose file lies under this path.
    dataPath_ = Application::ResolveDataPath(options_.dataPath);
    physics_ = std::make_unique<PhysicsWorld>();
    audio_ = std::make_unique<AudioDevice>(options_.audio);
    tweens_ = std::make_unique<TweenManager>();
    web_ = std::make_unique<WebClient>();
    prefs_ = std::make_unique<Prefs>(dataPath_ + "/prefs.json");
    ui_ = std::make_unique<UiSystem>();
    scene_ = std::make_unique<Scene>();
}

Engine::~Engine() {
    // The scene goes first, while the subsystems still exist: a collider, for one, removes itself
    // from the physics world when destroyed.
    scene_->Clear();
    scene_.reset();
    backend_.reset();
    ui_.reset();
    prefs_.reset();
    web_.reset();
    tweens_.reset();
    audio_.reset();
    physics_.reset();
    trace_.Close();
    // Cleared last, so Current() still works for whatever the teardown above runs.
    g_current = nullptr;
}

void Engine::SetBackend(std::unique_ptr<BackendSdk> b) {
    backend_ = std::move(b);
}

void Engine::SetScreenSize(int w, int h) {
    screenWidth_ = w;
    screenHeight_ = h;
}

void Engine::ReportError(const std::string& where, const std::string& what) {
    ++errorCount_;
    trace_.Emit("error", {{"where", where}, {"what", what}});
    Log::Error(where + ": " + what);
}

void Engine::SetPaused(bool paused) {
    // Setting the same state again neither traces nor broadcasts.
    if (paused == paused_) return;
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

namespace {
// Turns a standard exception into a reported error, so one failing stage does not cost the frame
// its remaining stages. Other thrown types pass through.
template <class Fn> void Guard(Engine& e, const char* where, Fn&& fn) {
    try {
        fn();
    } catch (const std::exception& ex) {
        e.ReportError(where, ex.what());
    }
}
} // namespace

uint64_t Engine::AddFrameHook(std::function<void(double)> hook) {
    // Ids only count up, so a stale id cannot remove a later hook.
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
        // This shared copy keeps the function alive if the hook removes itself while running.
        std::shared_ptr<std::function<void(double)>> hook = it->second;
        Guard(*this, "frame hook", [&] { (*hook)(realDt); });
    }
}

void Engine::Frame(double realDt) {
    // The whole frame follows the state it began in.
    const bool frozen = paused_;
    // The number of fixed steps varies with the time passed in, and the loop below accepts zero.
    const int steps = clock_.BeginFrame(realDt, frozen);
    if (!frozen)
        mainThread_.RunPending([this](const std::string& what) { ReportError("main-thread task", what); });
    uiThread_.RunPending([this](const std::string& what) { ReportError("ui-thread task", what); });
    Guard(*this, "web", [&] { web_->Poll(); });
    // Runs even when paused, so the interface still receives the pointer.
    Guard(*this, "ui input", [&] { ui_->ProcessPointer(input_); });
    RunFrameHooks(realDt);
    if (!frozen) {
        scene_->RunStarts();
        for (int i = 0; i < steps; ++i) {
            clock_.BeginFixedStep();
            scene_->RunFixedUpdate();
            Guard(*this, "physics", [&] { physics_->Step(static_cast<float>(clock_.fixedDeltaTime())); });
            // Delivered after the step has returned, not from inside it.
            physics_->DeliverContacts();
            clock_.EndFixedStep();
            // Starts run again after each step, ahead of the next step and of RunUpdate.
            scene_->RunStarts();
        }
        scene_->RunUpdate();
        // Routines resume after RunUpdate and before the tweens, so RunLateUpdate comes after all
        // three.
        scheduler_.ResumeAll();
        Guard(*this, "tweens", [&] { tweens_->Advance(clock_.deltaTime()); });
        scene_->RunLateUpdate();
    }
    // Outside the pause check, so objects destroyed from input or a frame hook are flushed while
    // paused too.
    scene_->FlushDestroyed();
    // Takes real time, so the game's time scale does not affect it.
    Guard(*this, "audio", [&] { audio_->Advance(realDt); });
}

} // namespace engine
