#include "services/PreventScreenCapture.h"

#include "backend/CloudSaveSystem.h"
#include "platform/base/Log.h"
#include "platform/base/StringFormat.h"
#include "platform/engine/Engine.h"

using engine::Log;

PreventScreenCapture* PreventScreenCapture::instance = nullptr;

void PreventScreenCapture::Awake() {
    instance = this;
    UpdateCaptureState();
}

void PreventScreenCapture::OnApplicationFocus(bool focused) {
    if (focused) UpdateCaptureState();
}

void PreventScreenCapture::CheckUnsecureEvent() {
    const auto record = CloudSaveSystem::cloudSaveData;
    if (!record) {
        // Nothing to decide from: the window keeps what it has (secure, before the first load).
        Log::Warning("PreventScreenCapture: no player data loaded yet, capture state unchanged");
        return;
    }
    const int32_t lengthLevel = record->LengthLevel;
    Log::Info(engine::Format("PreventScreenCapture: New Event display value {0} detected, Checking..",
                             lengthLevel));
    const int32_t threshold = ProtectedUnsecureEvent();
    if (threshold <= 0) return;
    isCaptureBlocked_ = lengthLevel >= threshold;
    Log::Info(engine::Format("PreventScreenCapture: Is Capture Blockage set to - {0}", isCaptureBlocked_));
    UpdateCaptureState();
}

void PreventScreenCapture::UpdateCaptureState() {
    engine::Engine& e = engine::Engine::Current();
    // The task carries the decision as it is now and reads nothing of the game when it runs.
    const bool secure = isCaptureBlocked_;
    e.uiThread().Post([&e, secure] { e.SetSecure(secure); });
}
