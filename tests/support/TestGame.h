#pragma once
// The assembled game on a data directory of its own, run headless frame by frame as the headless
// driver runs it, with what the scene tests ask of it: presses, taps, screens and the trace.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/Launcher.h"
#include "backend/ChangeOutbox.h"
#include "backend/CloudSaveSystem.h"
#include "core/GameManager.h"
#include "core/PlayerEngine.h"
#include "platform/engine/Engine.h"
#include "platform/scene/GameObject.h"
#include "platform/sdk/BackendSdk.h"
#include "platform/ui/UiSystem.h"
#include "providers/backend/EmbeddedBackend.h"
#include "tests/support/TraceLog.h"

namespace testgame {

struct TestGameDef {
    std::string dataPath;
    std::map<std::string, std::string> settings; // --set KEY=VALUE before the scene is built
    bool seedConfig = true;                      // false: a store with no remote configuration
    bool yieldToNetwork = false;                 // sleep now and then, so a loopback server can answer
    std::function<void(const char* step)> storeFault = nullptr; // the embedded backend's faultForTests
};

class TestGame : public testtrace::TraceLog {
public:
    explicit TestGame(const TestGameDef& def) : yield_(def.yieldToNetwork) {
        engine::EngineOptions o;
        o.dataPath = def.dataPath;
        o.audio = engine::AudioMode::None;
        e_ = std::make_unique<engine::Engine>(o);
        e_->trace().SetListener([this](const nlohmann::json& j) { trace.push_back(j); });
        app::DeclareSettings(e_->settings());
        std::string error;
        for (auto& [k, v] : def.settings)
            EXPECT_TRUE(e_->settings().Set(k, v, &error)) << error;
        if (!def.seedConfig || def.storeFault) {
            engine::EmbeddedBackendDef store =
                def.seedConfig ? app::GameStoreDef() : engine::EmbeddedBackendDef{};
            store.faultForTests = def.storeFault;
            e_->SetBackend(std::make_unique<engine::EmbeddedBackend>(store));
        }
        app::BuildScene(*e_);
    }

    explicit TestGame(const std::string& dataPath) : TestGame(At(dataPath)) {}
    static TestGameDef At(const std::string& dataPath) {
        TestGameDef def;
        def.dataPath = dataPath;
        return def;
    }

    engine::Engine& e() { return *e_; }

    void Frame() {
        if (beforeFrame) beforeFrame(*e_);
        // Every completion of the backend lands in a known frame.
        if (e_->backend()) e_->backend()->WaitIdle();
        e_->Frame(1.0 / 60);
        e_->input().BeginFrame();
        if (yield_ && e_->clock().frameCount() % 8 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    // Runs frames until pred holds; false if it never did.
    bool RunUntil(const std::function<bool()>& pred, int maxFrames = 4000) {
        for (int i = 0; i < maxFrames && !pred(); ++i)
            Frame();
        return pred();
    }
    void RunFrames(int n) {
        for (int i = 0; i < n; ++i)
            Frame();
    }

    engine::GameObject* Obj(const char* name) { return e_->scene().Find(name); }
    bool Visible(const char* name) {
        engine::GameObject* o = Obj(name);
        return o && o->activeInHierarchy();
    }
    bool Pressable(const char* name) { return e_->ui().ProbeControl(name).reached; }
    // A finger's tap on the control's centre: down for one frame, then up.
    void Tap(const char* name) {
        ASSERT_TRUE(Pressable(name)) << name << ": " << e_->ui().ProbeControl(name).reason;
        const engine::Rect r = engine::UiSystem::ScreenRectOf(*Obj(name));
        const float x = r.x + r.width / 2, y = r.y + r.height / 2;
        e_->input().FeedDown(x, y);
        Frame();
        e_->input().FeedUp(x, y);
        Frame();
    }
    // Waits for the control to take presses, then presses it as a script does.
    void Press(const char* name) {
        ASSERT_TRUE(RunUntil([&] { return Pressable(name); }))
            << name << ": " << e_->ui().ProbeControl(name).reason;
        ASSERT_TRUE(e_->ui().PressControl(name).reached);
        Frame();
    }
    // A fresh install asks for consent before the menu can be pressed.
    void AcceptConsentToMenu() {
        ASSERT_TRUE(RunUntil([&] { return Pressable("Consent_AcceptAll"); }));
        Tap("Consent_AcceptAll");
        ASSERT_TRUE(RunUntil([&] { return Pressable("Button_Start"); }));
    }
    static bool Rising() {
        return PlayerEngine::Instance() && PlayerEngine::Instance()->fixedRisingStateActive;
    }
    // From a fresh install to the first run's ascent, closing the manual as soon as it allows.
    void PlayToFirstAscent() {
        AcceptConsentToMenu();
        Tap("Button_Start");
        ASSERT_TRUE(RunUntil([&] { return Pressable("Button_CloseManual"); }));
        Tap("Button_CloseManual");
        ASSERT_TRUE(RunUntil([&] { return Rising(); }, 300));
    }

    // Past the start-up checks: the version gate has run.
    bool Started() const { return Count("version_gate") > 0; }
    // Starts a change through a transaction the way the game's callers do: on their own object.
    void Modify(ChangeList mods) {
        engine::GameObject* gm = e_->scene().Find("GameManager");
        (void)gm->GetComponent<GameManager>()->StartRoutine(
            CloudSaveSystem::Instance()->SafeModify(std::move(mods)));
    }
    int Transactions() const { return Count("transaction"); }

    std::function<void(engine::Engine&)> beforeFrame; // e.g. the autopilot, before each frame

private:
    bool yield_;
    std::unique_ptr<engine::Engine> e_;
};

} // namespace testgame
