#pragma once
// An engine on a fresh data directory for the scenes a test builds by hand, run frame by frame as
// the headless driver runs them. The cloud record's class-wide state starts and ends empty.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/TestFiles.h"
#include "tests/support/TraceLog.h"
#include "backend/CloudSaveData.h"
#include "backend/CloudSaveSystem.h"
#include "platform/sdk/BackendSdk.h"
#include "providers/backend/EmbeddedBackend.h"
#include "platform/engine/Engine.h"

namespace testworld {

class TestWorld : protected testfiles::TempDir, public testtrace::TraceLog {
public:
    explicit TestWorld(const std::string& prefix) : TempDir(prefix) {
        ResetCloud();
        engine::EngineOptions o;
        o.dataPath = path;
        o.audio = engine::AudioMode::None;
        e_ = std::make_unique<engine::Engine>(o);
        e_->trace().SetListener([this](const nlohmann::json& j) { trace.push_back(j); });
    }
    ~TestWorld() {
        e_.reset();
        ResetCloud();
    }

    engine::Engine& e() { return *e_; }

    // An embedded store whose remote configuration is config.
    void InstallBackend(const engine::DocValue& config) {
        engine::EmbeddedBackendDef def;
        def.seedIfMissing.emplace_back("Data/All Data", config);
        e_->SetBackend(std::make_unique<engine::EmbeddedBackend>(def));
    }
    // Loads userId's record through the cloud store and lets its first write land.
    void StartCloud(CloudSaveSystem& cloud, const std::string& userId) {
        cloud.InitializeCloudStore(userId);
        EXPECT_TRUE(RunUntil([] { return CloudSaveSystem::cloudSaveData != nullptr; }));
        RunFrames(5);
    }
    // A record published as start-up would, without a store behind it.
    static void SetRecord(int32_t lengthLevel, int32_t sizeLevel, int32_t totalCurrency = 0) {
        auto record = std::make_shared<CloudSaveData>();
        record->LengthLevel = lengthLevel;
        record->SizeLevel = sizeLevel;
        record->TotalCurrency = totalCurrency;
        CloudSaveSystem::cloudSaveData = record;
    }

    void Frame() {
        e_->input().BeginFrame();
        // Every completion of the backend lands in a known frame.
        if (e_->backend()) e_->backend()->WaitIdle();
        e_->Frame(1.0 / 60);
    }
    void RunFrames(int n) {
        for (int i = 0; i < n; ++i)
            Frame();
    }
    void RunSeconds(double s) { RunFrames(static_cast<int>(s * 60 + 0.5)); }
    // Runs frames until pred holds; false if it never did.
    bool RunUntil(const std::function<bool()>& pred, int maxFrames = 3000) {
        for (int i = 0; i < maxFrames && !pred(); ++i)
            Frame();
        return pred();
    }
    // Frames until the condition holds after one; false when it never did within the limit.
    bool FramesUntil(const std::function<bool()>& done, int limit = 5000) {
        for (int i = 0; i < limit; ++i) {
            Frame();
            if (done()) return true;
        }
        return false;
    }

private:
    static void ResetCloud() {
        CloudSaveSystem::inTransaction = false;
        CloudSaveSystem::cloudSaveData.reset();
    }
    std::unique_ptr<engine::Engine> e_; // goes before the trace in the base: its shutdown still traces
};

} // namespace testworld
