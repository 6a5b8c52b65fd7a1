#pragma once
// Freezes the game behind a spinner while data synchronise: time scale 0, UI input blocked.
#include <limits>

#include "platform/scene/Component.h"
#include "platform/scene/GameObject.h"

namespace engine {
class CanvasGroup;
class EventSystem;
} // namespace engine

class DataSyncBuffer : public engine::Component {
public:
    static DataSyncBuffer* Instance() { return instance; }
    static bool synchronizing;

    // Scene references.
    engine::GameObject* bufferCanvas = nullptr;
    engine::GameObject* rotatingBuffer = nullptr;
    engine::CanvasGroup* uiCanvasGroup = nullptr;
    engine::EventSystem* eventSystem = nullptr;

    // Idempotent both ways; a release is ignored while a transaction runs.
    void SetSynchronizationState(bool isSynchronizing);

    void Awake() override;
    void Start() override;
    void Update() override;
    void OnDestroy() override;

private:
    void SetInputState(bool isInteractable);
    bool ReferencesMissing() const;
    static DataSyncBuffer* instance;
    // The time scale saved when the overlay went on; NaN while it is off.
    float timescale_BeforeBuffer = std::numeric_limits<float>::quiet_NaN();
};
