#pragma once
// The consent tool that ships with the engine: a dialogue on its own canvas over the game, the
// TCF v2 consent string built from the answer and the US privacy string of the "do not sell"
// screen, both kept in a small JSON state file. Behaviour, controls and trace events:
// docs/consent.md.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Log.h"
#include "platform/base/Math.h"
#include "platform/base/Object.h"
#include "platform/scene/Component.h"
#include "platform/sdk/ConsentSdk.h"
#include "platform/sdk/SdkEventQueue.h"
#include "providers/consent/TcString.h"

namespace engine {

class GameObject;

struct BuiltInConsentDef {
    int cmpId = 300;                        // 1..4095
    int cmpVersion = 1;                     // 0..4095
    int vendorListVersion = 150;            // 1..4095
    std::string language = "EN";            // two letters
    std::string publisherCC = "AA";         // two letters
    std::vector<int> vendorIds = {1, 2, 3}; // vendors of our list the dialogue asks about, 1..65535
    bool gdprApplies = true;
    bool failToStart = false; // the tool reports an error instead of loading
    double loadDelay = 0.3;   // real seconds from start to "tool loaded"
    std::string statePath;    // the kept choices (JSON); empty: <engine data path>/consent.json
    std::function<int64_t()> nowDeciseconds; // wall clock; empty: the system clock
};

class BuiltInConsent : public Component, public ConsentSdk {
public:
    static constexpr int kPurposeCount = 11;
    static constexpr int kCanvasOrder = 950;
    // The purposes that may rest on legitimate interest instead of consent.
    static bool AllowsLegitimateInterest(int purpose);
    // The short name of TCF purpose 1..11.
    static const char* PurposeName(int purpose);
    // What the app is told about a consent string: tcString is its text, tc what it decodes to.
    static TcfData DataOf(const std::string& tcString, const TcString& tc, bool gdprApplies);

    // A setting out of its range throws std::invalid_argument naming it.
    explicit BuiltInConsent(BuiltInConsentDef def = {});
    ~BuiltInConsent() override;

    void SetLogLevel(ConsentLogLevel level) override { logLevel_ = level; }
    void StartConsentFlow(const std::string& publisherCode, bool askTrackingPermission) override;
    void ForceDisplayUI() override;
    void ShowCCPA() override;
    std::string GetTCString() const override;

    void Update() override;
    void OnDestroy() override;

    bool started() const { return started_; }
    bool loaded() const { return loaded_; }
    // The screen showing: "dialog", "options", "ccpa", or "" when none is.
    const std::string& screen() const { return screen_; }
    // The kept US privacy string; empty until the "do not sell" screen was answered.
    std::string usPrivacy() const;
    // Where the choices are kept.
    std::string statePath() const;
    const BuiltInConsentDef& def() const { return def_; }

private:
    enum class Answer { AcceptAll, RejectAll, Custom };

    struct Kept {
        std::optional<TcString> tc; // the decoded string, when there is one
        std::string tcString;
        std::string choice;
        std::string usPrivacy;
    };

    void Say(Log::Level level, const std::string& text) const;
    void Queue(const char* name, std::string detail, std::function<void()> raise);
    void Fail(const std::string& reason);
    void FinishLoading();
    void Warn(const std::string& text) const { Say(Log::Level::Warning, text); }
    bool KeptIsCurrent() const;

    const Kept& kept() const;
    void LoadKept() const;
    void MoveAside(const std::string& why) const;
    void SaveKept();

    void BuildUi();
    static constexpr float kCloseSize = 110;
    GameObject& Layer(const std::string& name, Vector2 size, const std::string& title, float titleY,
                      bool roomForClose = false);
    GameObject& AddClose(GameObject& layer, const std::string& name, Vector2 layerSize, float titleY);
    GameObject& AddLabel(GameObject& parent, const std::string& name, const std::string& text, Vector2 pos,
                         Vector2 size, float fontSize);
    GameObject& AddButton(GameObject& parent, const std::string& name, const std::string& caption,
                          Vector2 pos, Vector2 size, Color color, std::function<void()> onClick);
    void Show(const std::string& screen);
    void Hide();
    void BackToDialog();
    void CloseWithoutAnswer();
    void PresetToggles();
    void RefreshToggles();
    void Respond(Answer answer);
    void ConfirmCcpa();
    int64_t Now() const;

    BuiltInConsentDef def_;
    ConsentLogLevel logLevel_ = ConsentLogLevel::Errors;
    bool started_ = false, loaded_ = false;
    double loadElapsed_ = 0;
    std::string screen_;
    SdkEventQueue pending_;

    mutable std::optional<Kept> kept_; // read on first need

    // The dialogue, built on first show.
    Weak<GameObject> ui_, dialog_, options_, ccpa_, dialogClose_;
    std::array<bool, kPurposeCount> purposeOn_{}, liOn_{};
    bool doNotSell_ = false;
    std::array<Weak<GameObject>, kPurposeCount> purposeToggle_, liToggle_;
    Weak<GameObject> doNotSellToggle_;
};

} // namespace engine
