#pragma once
// Decides from the player's Length level whether the window may be captured, and applies the
// decision to the window's secure flag through the UI-thread queue. Secure from creation on,
// before any data are loaded.
#include <cstdint>

#include "core/ProtectedValue.h"
#include "platform/scene/Component.h"

class PreventScreenCapture : public engine::Component {
public:
    static PreventScreenCapture* Instance() { return instance; }
    void Awake() override;
    void OnDestroy() override {
        if (instance == this) instance = nullptr;
    }
    // Back in the foreground: the window gets the current decision again.
    void OnApplicationFocus(bool focused) override;

    // The Length level from which capture is blocked; 0 or less leaves the decision as it is.
    int32_t ProtectedUnsecureEvent() const { return unsecureEvent_.Get(); }
    void SetProtectedUnsecureEvent(int32_t v) { unsecureEvent_.Set(v); }
    // Re-evaluates the decision from the player's record and applies it.
    void CheckUnsecureEvent();

    bool isCaptureBlocked() const { return isCaptureBlocked_; }

private:
    void UpdateCaptureState();

    static PreventScreenCapture* instance;
    ProtectedValue<int32_t> unsecureEvent_;
    bool isCaptureBlocked_ = true;
};
