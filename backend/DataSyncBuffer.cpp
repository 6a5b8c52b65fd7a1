/*
 * Puts the game on hold while the backend is busy and brings it back afterwards. One call saves
 * the time scale, stops time, shows the overlay and shuts off UI input; the opposite call undoes
 * this in reverse, unless a transaction is still running. The saved time scale doubles as the
 * on/off mark, while the per-frame update turns the spinner and refreshes the label.
 */
#include "backend/DataSyncBuffer.h"

#include <cmath>
#include <stdexcept>

#include "backend/CloudSaveSystem.h"
#include "backend/SystemMaster.h"
#include "platform/base/Clock.h"
#include "platform/base/Log.h"
#include "platform/base/StringFormat.h"
#include "platform/base/Trace.h"
#include "platform/ui/CanvasGroup.h"
#include "platform/ui/EventSystem.h"

DataSyncBuffer* DataSyncBuffer::instance = nullptr;
bool DataSyncBuffer::synchronizing = false;

void DataSyncBuffer::Awake() {
    instance = this;
    synchronizing = false;
}

void DataSyncBuffer::OnDestroy() {
    // An instance whose Awake ran later may already have taken the pointer, and it must keep it.
    if (instance == this) instance = nullptr;
}

void DataSyncBuffer::Start() {
    if (!uiCanvasGroup || !eventSystem)
        throw std::logic_error("DataSyncBuffer: CanvasGroup/EventSystem Unassigned!");
    if (!bufferCanvas) throw std::logic_error("DataSyncBuffer: bufferCanvas Unassigned!");
}

bool DataSyncBuffer::ReferencesMissing() const {
    return !uiCanvasGroup || !eventSystem;
}

void DataSyncBuffer::SetSynchronizationState(bool isSynchronizing) {
    if (ReferencesMissing()) engine::Log::Error("NS: CANVAS GROUP OR EVENT SYSTEM IS MISSING!");
    if (isSynchronizing) {
        // A second request must stop here: it would save the current scale, 0, as the one to
        // restore, and the release would leave the game frozen.
        if (!std::isnan(timescale_BeforeBuffer)) return;
        synchronizing = true;
        const float current = engine::Time::timeScale();
        engine::Log::Info(engine::Format("Synchronization Active. Previous time scale : {0}", current));
        timescale_BeforeBuffer = current;
        engine::Time::SetTimeScale(0);
        ShowWhatItWaitsFor();
        if (bufferCanvas) bufferCanvas->SetActive(true);
        SetInputState(false);
        engine::Trace::Event("overlay", {{"on", true}});
        return;
    }
    // The caller has to clear inTransaction before releasing, because an ignored release is not
    // remembered.
    if (std::isnan(timescale_BeforeBuffer) || CloudSaveSystem::inTransaction) return;
    engine::Log::Info(
        engine::Format("Synchronization Done. Returning to time scale : {0}", timescale_BeforeBuffer));
    engine::Time::SetTimeScale(timescale_BeforeBuffer);
    timescale_BeforeBuffer = std::numeric_limits<float>::quiet_NaN();
    if (bufferCanvas) bufferCanvas->SetActive(false);
    SetInputState(true);
    synchronizing = false;
    engine::Trace::Event("overlay", {{"on", false}});
}

void DataSyncBuffer::SetInputState(bool isInteractable) {
    if (uiCanvasGroup) {
        uiCanvasGroup->interactable = isInteractable;
        uiCanvasGroup->blocksRaycasts = isInteractable;
    }
    // The event system stands for its input module here: switched off, no press reaches the UI.
    if (eventSystem) eventSystem->SetEnabled(isInteractable);
}

const char* DataSyncBuffer::WaitingFor() {
    // A transaction that waits for the network is waiting for the network first.
    if (SystemMaster::connectionState == SystemMaster::ConnectionState::Offline) return "Reconnecting...";
    return CloudSaveSystem::inTransaction ? "Saving..." : "Reconnecting...";
}

void DataSyncBuffer::ShowWhatItWaitsFor() {
    if (label_Synchronizing) label_Synchronizing->SetText(WaitingFor());
}

void DataSyncBuffer::Update() {
    if (!bufferCanvas || !bufferCanvas->activeInHierarchy()) return;
    // Unscaled time, since the overlay has set the time scale to 0 and scaled time would hold the
    // spinner still.
    if (rotatingBuffer) rotatingBuffer->transform().RotateZ(-350.0f * engine::Time::unscaledDeltaTime());
    // Repeated each frame because the reason can change while the overlay is up, for instance when
    // the connection drops during a save.
    ShowWhatItWaitsFor();
}
