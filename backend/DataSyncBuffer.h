#pragma once
// Freezes the game behind a spinner while data synchronise: time scale 0, UI input blocked.
#include <limits>

#include "platform/base/Object.h"
#include "platform/scene/Component.h"
#include "platform/scene/GameObject.h"
#include "platform/ui/CanvasGroup.h"
#include "platform/ui/EventSystem.h"
#include "platform/ui/Text.h"

class DataSyncBuffer : public engine::Component {
public:
    static DataSyncBuffer* Instance() { return instance; }
    static bool synchronizing;

    // Scene references. Held weakly: a transaction routine that ends while the scene is taken down
    // releases the overlay after some of these are already gone.
    engine::Weak<engine::GameObject> bufferCanvas;
    engine::Weak<engine::GameObject> rotatingBuffer;
    engine::Weak<engine::CanvasGroup> uiCanvasGroup;
    engine::Weak<engine::EventSystem> eventSystem;
    engine::Weak<engine::Text> label_Synchronizing; // what the overlay waits for; optional

    // Idempotent both ways; a release is ignored while a transaction runs.
    void SetSynchronizationState(bool isSynchronizing);

    void Awake() override;
    void Start() override;
    void Update() override;
    void OnDestroy() override;

    // "Reconnecting..." while the network is away, "Saving..." while a transaction is written.
    static const char* WaitingFor();

private:
    void SetInputState(bool isInteractable);
    void ShowWhatItWaitsFor();
    bool ReferencesMissing() const;
    static DataSyncBuffer* instance;
    // The time scale saved when the overlay went on; NaN while it is off.
    float timescale_BeforeBuffer = std::numeric_limits<float>::quiet_NaN();
};
