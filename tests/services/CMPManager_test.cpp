// The consent flow: which consent-tool events start the ads, and what reaches the stored settings.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/TestFiles.h"
#include "providers/ads/BuiltInAdNetwork.h"
#include "providers/consent/BuiltInConsent.h"
#include "platform/sdk/ConsentSdk.h"
#include "platform/engine/Engine.h"
#include "platform/ui/EventSystem.h"
#include "platform/scene/GameObject.h"
#include "platform/io/Prefs.h"
#include "providers/consent/TcString.h"
#include "platform/ui/UiSystem.h"
#include "services/AdCallbacks.h"
#include "services/CMPManager.h"

using namespace engine;
namespace fs = std::filesystem;

namespace {

// A consent tool whose events the test raises by hand, with whatever string it is told to keep.
class ScriptedConsent : public Component, public ConsentSdk {
public:
    // Handed out by GetTCString. The consent event does not carry it, so a test sets it before
    // raising the event.
    std::string tcString;
    int flowsStarted = 0;
    std::string publisherCode;
    // Starts as true so that a false seen later proves the manager passed false.
    bool askedTracking = true;
    ConsentLogLevel level = ConsentLogLevel::None;

    void SetLogLevel(ConsentLogLevel l) override { level = l; }
    void StartConsentFlow(const std::string& code, bool askTracking) override {
        ++flowsStarted;
        publisherCode = code;
        askedTracking = askTracking;
    }
    void ForceDisplayUI() override {}
    void ShowCCPA() override {}
    std::string GetTCString() const override { return tcString; }
};

// The temporary directory belongs to the fixture and not to the engine, so a test can replace the
// engine and open the same data again.
class ConsentFlow : public ::testing::Test, protected testfiles::TempDir {
protected:
    ConsentFlow() : TempDir("consent_flow") {
        EngineOptions o;
        o.dataPath = path;
        o.audio = AudioMode::None;
        e_ = std::make_unique<Engine>(o);
        // Set before Build makes any object, so the log lines of their creation are gathered too.
        // Logged searches this list.
        e_->trace().SetListener([this](const nlohmann::json& j) { trace.push_back(j); });
    }
    // The ad side, the manager, and the consent tool the test picks.
    template <class Tool, class... A> Tool& Build(A&&... args) {
        Scene& s = e_->scene();
        // Lives until the function returns, so it spans all the objects below and also the setting
        // of the publisher code.
        Scene::BuildBatch batch(s);
        s.CreateObject("EventSystem").AddComponent<EventSystem>();
        BuiltInAdNetworkDef ads;
        ads.loadLatency = 0.05;
        s.CreateObject("AdNetwork").AddComponent<BuiltInAdNetwork>(ads);
        Tool& tool = s.CreateObject("ConsentTool").AddComponent<Tool>(std::forward<A>(args)...);
        s.CreateObject("AdCallbacks").AddComponent<AdCallbacks>("00c0ffee1");
        // The scene owns the manager. The pointer is valid only as long as this engine, so it must
        // not be used after e_.reset().
        cmp = &s.CreateObject("SystemMaster").AddComponent<CMPManager>();
        cmp->publisherCode = "PINATA-PLUNGE01";
        return tool;
    }
    void RunFrames(int n) {
        for (int i = 0; i < n; ++i)
            e_->Frame(1.0 / 60);
    }
    // Tests the condition before each frame, so one that already holds costs no frame. The default
    // of 600 frames is ten seconds of game time.
    bool RunUntil(const std::function<bool()>& pred, int maxFrames = 600) {
        for (int i = 0; i < maxFrames && !pred(); ++i)
            e_->Frame(1.0 / 60);
        // Asked once more because the last frame of the loop may have been the one that met it.
        return pred();
    }
    // Compares the whole text, not a part of it: "TCSTRING : " does not count the line "TCSTRING :
    // CQ-example".
    int Logged(const std::string& text) const {
        int n = 0;
        for (auto& j : trace)
            n += j["k"] == "log" && j["text"] == text;
        return n;
    }
    // Only probes whether a press would reach the control; nothing is pressed.
    bool Pressable(const char* name) { return e_->ui().ProbeControl(name).reached; }
    std::string Stored() { return e_->prefs().GetString(CMPManager::kTcStringKey); }

    std::vector<nlohmann::json> trace; // before the engine: its teardown still traces
    std::unique_ptr<Engine> e_;
    CMPManager* cmp = nullptr;
};

TEST_F(ConsentFlow, StartsTheToolVerboselyWithTheCodeAndNoTrackingPrompt) {
    auto& tool = Build<ScriptedConsent>();
    cmp->InitializeCMP();
    EXPECT_EQ(tool.flowsStarted, 1);
    EXPECT_EQ(tool.publisherCode, "PINATA-PLUNGE01");
    EXPECT_FALSE(tool.askedTracking);
    EXPECT_EQ(tool.level, ConsentLogLevel::Debug);
    EXPECT_EQ(Logged("AdCallbacks: Initialize"), 0) << "no ads before the tool reports";
}

TEST_F(ConsentFlow, ToolThatFailsToStartStillStartsTheAdsOnce) {
    BuiltInConsentDef def;
    def.failToStart = true;
    def.loadDelay = 0.05;
    Build<BuiltInConsent>(def);
    cmp->InitializeCMP();
    ASSERT_TRUE(RunUntil([&] { return AdSdk::Current()->initialized(); }));
    // One more second, against a load delay of 0.05 s or three frames, so a late second start of
    // the ads would be seen.
    RunFrames(60);
    EXPECT_EQ(Logged("AdCallbacks: Initialize"), 1);
    EXPECT_EQ(Logged("CMP Loaded!"), 0);
}

TEST_F(ConsentFlow, LoadedAndErrorEventsEachStartTheAds) {
    auto& tool = Build<ScriptedConsent>();
    cmp->InitializeCMP();
    tool.toolLoaded.Raise();
    tool.error.Raise("the tool gave up");
    // The events are not merged: loaded and error each give one Initialize, which makes 2.
    EXPECT_EQ(Logged("AdCallbacks: Initialize"), 2);
    EXPECT_EQ(Logged("CMP Loaded!"), 1);
    // The tool's error text must not turn up in any log line.
    for (auto& j : trace) {
        if (j["k"] == "log") {
            EXPECT_EQ(j["text"].get<std::string>().find("the tool gave up"), std::string::npos);
        }
    }
}

TEST_F(ConsentFlow, EmptyConsentStringStoresNothing) {
    auto& tool = Build<ScriptedConsent>();
    // An older value makes an overwrite visible; with nothing stored, writing an empty string
    // would look the same as writing none.
    e_->prefs().SetString(CMPManager::kTcStringKey, "kept-from-before");
    cmp->InitializeCMP();
    tool.tcString = "";
    tool.iabVendorConsentReceived.Raise(TcfData{});
    // The line is logged even for an empty string; only the storing is skipped.
    EXPECT_EQ(Logged("TCSTRING : "), 1);
    EXPECT_EQ(Stored(), "kept-from-before");

    tool.tcString = "CQ-example";
    // The event data is empty again, so the stored value can only have come from GetTCString.
    tool.iabVendorConsentReceived.Raise(TcfData{});
    EXPECT_EQ(Logged("TCSTRING : CQ-example"), 1);
    EXPECT_EQ(Stored(), "CQ-example");
}

TEST_F(ConsentFlow, AnsweredDialogueStoresAValidConsentStringThatOutlivesTheEngine) {
    BuiltInConsentDef def;
    def.loadDelay = 0.05;
    Build<BuiltInConsent>(def);
    cmp->InitializeCMP();
    // The dialogue appears only after the load delay, so the button has to be waited for.
    ASSERT_TRUE(RunUntil([&] { return Pressable("Consent_AcceptAll"); }));
    ASSERT_TRUE(e_->ui().PressControl("Consent_AcceptAll").reached);
    ASSERT_TRUE(RunUntil([&] { return !Stored().empty(); }));
    const auto tc = TcString::Decode(Stored());
    ASSERT_TRUE(tc.has_value());
    EXPECT_TRUE(tc->purposesConsent[0]) << "purpose 1 accepted";

    const std::string stored = Stored();
    // The first engine must be gone before the second opens the same path. What the second reads
    // then comes from disk and not from memory.
    e_.reset();
    EngineOptions o;
    o.dataPath = path;
    o.audio = AudioMode::None;
    e_ = std::make_unique<Engine>(o);
    EXPECT_EQ(e_->prefs().GetString(CMPManager::kTcStringKey), stored);
}

TEST_F(ConsentFlow, ChangedChoiceAfterForceDisplayReplacesTheStoredString) {
    BuiltInConsentDef def;
    def.loadDelay = 0.05;
    Build<BuiltInConsent>(def);
    cmp->InitializeCMP();
    ASSERT_TRUE(RunUntil([&] { return Pressable("Consent_AcceptAll"); }));
    e_->ui().PressControl("Consent_AcceptAll");
    ASSERT_TRUE(RunUntil([&] { return !Stored().empty(); }));
    const std::string accepted = Stored();

    cmp->ForceDisplayUI();
    ASSERT_TRUE(RunUntil([&] { return Pressable("Consent_RejectAll"); }));
    e_->ui().PressControl("Consent_RejectAll");
    // Something is stored already, so the wait is for a different value and not for a non-empty
    // one.
    ASSERT_TRUE(RunUntil([&] { return Stored() != accepted; }));
    const auto tc = TcString::Decode(Stored());
    ASSERT_TRUE(tc.has_value());
    EXPECT_TRUE(tc->purposesConsent.none());
    // The new string is logged once, so the changed choice was reported a single time.
    EXPECT_EQ(Logged("TCSTRING : " + Stored()), 1);
}

} // namespace
