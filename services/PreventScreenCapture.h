#pragma once
// Decides from the player's Length level whether the window may be captured.
#include <cstdint>

#include "core/ProtectedValue.h"
#include "platform/scene/Component.h"

class PreventScreenCapture : public engine::Component {
public:
    static PreventScreenCapture* Instance() { return instance; }
    void Awake() override { instance = this; }
    void OnDestroy() override {
        if (instance == this) instance = nullptr;
    }

    // The Length level from which capture is blocked.
    int32_t ProtectedUnsecureEvent() const { return unsecureEvent_.Get(); }
    void SetProtectedUnsecureEvent(int32_t v) { unsecureEvent_.Set(v); }
    void CheckUnsecureEvent() {}

private:
    static PreventScreenCapture* instance;
    ProtectedValue<int32_t> unsecureEvent_;
};
