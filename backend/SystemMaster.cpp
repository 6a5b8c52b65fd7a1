/*
 * A ping loop drives start-up: an answered ping starts a chain that finds or signs in the user,
 * opens that user's cloud store and ends in DataUpdateSuccess or DataUpdateFailed.
 * updateInProgress keeps later pings from starting a second chain while one runs, and a failure
 * clears it so that the next answered ping tries again. Once dataUpdateState is updated, the same
 * loop tells DataSyncBuffer whether the network is lost. Callbacks that use the component hold it
 * weakly, because it may be destroyed before they run.
 */
#include "backend/SystemMaster.h"

#include <cstdio>

#include "backend/CloudSaveData.h"
#include "backend/CloudSaveSystem.h"
#include "backend/DataSyncBuffer.h"
#include "core/GameManager.h"
#include "platform/base/Clock.h"
#include "platform/base/Log.h"
#include "platform/base/StringFormat.h"
#include "platform/base/Trace.h"
#include "platform/io/WebRequest.h"
#include "platform/sdk/BackendSdk.h"
#include "services/AntiTamperGuard.h"
#include "services/AttributionLiveOps.h"
#include "services/CMPManager.h"

using engine::Log;

SystemMaster* SystemMaster::instance = nullptr;
SystemMaster::ConnectionState SystemMaster::connectionState = SystemMaster::ConnectionState::Offline;
SystemMaster::DataUpdateState SystemMaster::dataUpdateState = SystemMaster::DataUpdateState::outdated;
bool SystemMaster::updateInProgress = false;
std::string SystemMaster::problem;

// The state is static and outlives the component, so a new instance has to reset it; a leftover
// "updated" would keep the ping loop from loading the data again.
void SystemMaster::Awake() {
    instance = this;
    connectionState = ConnectionState::Offline;
    dataUpdateState = DataUpdateState::outdated;
    updateInProgress = false;
    problem.clear();
    Log::SetEnabled(false);
}

void SystemMaster::OnDestroy() {
    // A newer instance may have registered itself before this one is destroyed, and its pointer
    // must stay.
    if (instance == this) instance = nullptr;
}

void SystemMaster::Start() {
    CheckBackendAtLaunch();
    (void)StartRoutine(PerformContinuousConnectionChecks());
}

void SystemMaster::Update() {
    // Only the connection screen waits like this; once a ping has answered, start-up is under way.
    if (everOnline_ || retryingShown_ || dataUpdateState == DataUpdateState::updated) return;
    if (engine::Time::realtimeSinceStartup() < kNoConnectionNotice) return;
    // Set even without a GameManager, so the event is traced once and later frames return early.
    retryingShown_ = true;
    engine::Trace::Event("no_connection", {{"seconds", kNoConnectionNotice}});
    if (GameManager::Instance()) GameManager::Instance()->ShowConnectionRetrying(true);
}

void SystemMaster::CheckBackendAtLaunch() {
    // A store that cannot be opened would otherwise only ever look like a missing network.
    engine::Weak<SystemMaster> self(this);
    engine::BackendSdk::Current().CheckDependencies([self](const std::string& status) {
        if (SystemMaster* sm = self.get(); sm && status != "available")
            sm->ReportStartupProblem("The saved game cannot be used: " + status);
    });
}

void SystemMaster::ReportStartupProblem(const std::string& text) {
    if (dataUpdateState == DataUpdateState::updated) return; // the game runs: not a start-up problem
    // Retries bring the same text again. Just the last text is remembered, so A, A, B, A is
    // reported as A, B, A.
    if (text == problem) return;
    problem = text;
    Log::Error(text);
    engine::Trace::Event("startup_problem", {{"text", text}});
    // Past the switched-off log: a player or an operator must learn why the game does not start.
    std::string line = text;
    // Line breaks become spaces so that one problem takes one line of stderr; the screen still
    // gets the unchanged text.
    for (char& c : line)
        if (c == '\n') c = ' ';
    std::fprintf(stderr, "pinata: %s\n", line.c_str());
    std::fflush(stderr);
    if (GameManager::Instance()) GameManager::Instance()->ShowConnectionProblem(text);
}

engine::Routine SystemMaster::PerformContinuousConnectionChecks() {
    for (;;) {
        auto request = engine::BackendSdk::Current().Ping(pingURL, 3);
        co_await engine::WaitForWeb(request);
        const bool online = request->result() == engine::WebResult::Success;
        engine::Trace::Event("ping", {{"online", online}, {"status", request->responseCode()}});
        if (online) {
            connectionState = ConnectionState::Online;
            if (!everOnline_ && retryingShown_ && GameManager::Instance())
                GameManager::Instance()->ShowConnectionRetrying(false);
            everOnline_ = true;
            // Being outdated is not enough: a chain still waiting for the sign-in or the store is
            // outdated too, and would be started twice.
            if (dataUpdateState == DataUpdateState::outdated && !updateInProgress) UpdateData();
            if (dataUpdateState == DataUpdateState::updated && DataSyncBuffer::Instance())
                DataSyncBuffer::Instance()->SetSynchronizationState(false);
        } else {
            connectionState = ConnectionState::Offline;
            // Until start-up has completed, a failed ping changes just the connection state.
            if (dataUpdateState == DataUpdateState::updated && DataSyncBuffer::Instance())
                DataSyncBuffer::Instance()->SetSynchronizationState(true);
        }
        request.reset();
        // The pause begins when the ping has ended: with an interval of 3 and a ping that took 2
        // seconds, pings start about 5 seconds apart.
        co_await engine::WaitForSecondsRealtime(pingInterval);
    }
}

void SystemMaster::UpdateData() {
    Log::Info("Initializing Data Update..");
    updateInProgress = true;
    AuthorizeUser();
}

void SystemMaster::AuthorizeUser() {
    engine::BackendSdk& sdk = engine::BackendSdk::Current();
    CloudSaveSystem* store = gameObject().GetComponent<CloudSaveSystem>();
    // A user who is already signed in is reused, so the store opens under the same id without
    // another sign-in.
    if (auto user = sdk.currentUser()) {
        if (store) store->InitializeCloudStore(user->userId);
        return;
    }
    engine::Weak<SystemMaster> self(this);
    sdk.SignInAnonymously([self](engine::BackendResult<engine::BackendUser> r) {
        SystemMaster* sm = self.get();
        if (!sm) return;
        if (!r.ok()) {
            if (r.error->code == engine::BackendErrorCode::Cancelled)
                Log::Error("SignInAnonymouslyAsync was canceled.");
            else
                Log::Error("SignInAnonymouslyAsync encountered an error: " + r.error->ToString());
            // Clears updateInProgress, so the next answered ping tries to sign in again.
            sm->DataUpdateFailed();
            sm->ReportStartupProblem("Signing in failed: " + r.error->message);
            return;
        }
        Log::Info(
            engine::Format("User signed in successfully: {0} ({1})", r.value.displayName, r.value.userId));
        if (auto* cs = sm->gameObject().GetComponent<CloudSaveSystem>())
            cs->InitializeCloudStore(r.value.userId);
    });
}

void SystemMaster::DataUpdateFailed() {
    updateInProgress = false;
    // Reads and writes only say they failed; the backend says whether it can be used at all.
    engine::Weak<SystemMaster> self(this);
    engine::BackendSdk::Current().CheckDependencies([self](const std::string& status) {
        if (SystemMaster* sm = self.get(); sm && status != "available")
            sm->ReportStartupProblem("The saved game cannot be used: " + status);
    });
}

void SystemMaster::DataUpdateSuccess() {
    int32_t version = 0;
    try {
        version = CloudSaveData::RunningVersion();
    } catch (const std::exception& ex) {
        // An unreadable version counts as a failed update, not as version 0, so the gate below is
        // not reached with a made-up number.
        Log::Error(std::string("The app's version is not a decimal number: ") + ex.what());
        DataUpdateFailed();
        return;
    }
    Log::Info(engine::Format("Current Version : {0}, Minimal Required : {1}", version,
                             Required_Minimal_Game_Version));
    // An equal version passes: with 12 required, 12 goes on and 11 is stopped.
    const bool passed = version >= Required_Minimal_Game_Version;
    engine::Trace::Event(
        "version_gate",
        {{"version", version}, {"required", Required_Minimal_Game_Version}, {"passed", passed}});
    // updateInProgress stays true here, so later pings do not restart the chain and the player is
    // left with the request to update.
    if (!passed) {
        if (GameManager::Instance()) GameManager::Instance()->RequestUserToUpdateApplication();
        return;
    }
    Log::Info("Data Updated Successfuly. initializing Game Content..");
    ConnectBackend();
    if (AttributionLiveOps::Instance()) AttributionLiveOps::Instance()->ConnectAttribution();
    updateInProgress = false;
    // Set before the game content starts, so code called from there already sees the update as
    // done. From here on ReportStartupProblem ignores new texts.
    dataUpdateState = DataUpdateState::updated;
    problem.clear();
    if (GameManager::Instance()) {
        GameManager::Instance()->ShowConnectionProblem("");
        GameManager::Instance()->InitializeGameContent();
    }
    if (auto* cmp = gameObject().GetComponent<CMPManager>()) cmp->InitializeCMP();
    if (auto* guard = AntiTamperGuard::Instance()) (void)StartRoutine(guard->Monitor());
}

void SystemMaster::ConnectBackend() {
    // The answer is just logged: start-up does not wait for it and goes on whatever the status is.
    engine::BackendSdk::Current().CheckDependencies([](const std::string& status) {
        if (status != "available")
            Log::Error(engine::Format("Could not resolve all backend dependencies: {0}", status));
    });
}
