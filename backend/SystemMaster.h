#pragma once
// Conducts start-up and watches connectivity for the life of the app: pings, signs the player in,
// applies the minimum-version gate and freezes play while the network is lost.
#include <cstdint>
#include <string>

#include "platform/scene/Component.h"

class SystemMaster : public engine::Component {
public:
    enum class ConnectionState { Offline = 0, Online = 1 };
    enum class DataUpdateState { outdated = 0, updated = 1 };

    static SystemMaster* Instance() { return instance; }
    static ConnectionState connectionState;
    static DataUpdateState dataUpdateState;
    static bool IsUpdatedAndConnected() {
        return connectionState == ConnectionState::Online && dataUpdateState == DataUpdateState::updated;
    }

    // Scene settings.
    std::string pingURL;    // empty: the backend answers for itself
    float pingInterval = 3; // real seconds between the end of one ping and the next
    int32_t Required_Minimal_Game_Version = 0;

    void Awake() override;
    void Start() override;
    void Update() override;
    void OnDestroy() override;

    // Real seconds without a connection at launch before the connection screen says so.
    static constexpr double kNoConnectionNotice = 5;

    // The player's record has been loaded or created and written back (main thread).
    void DataUpdateSuccess();
    // A step of the start-up chain failed: the next successful ping starts the update again.
    // When the backend says it cannot be used (a full disk, say), that is shown as below.
    void DataUpdateFailed();
    static bool updateInProgressForTests() { return updateInProgress; }

    // What keeps the game from starting, empty while nothing does: a backend that says it cannot
    // be used (a damaged, foreign or unreadable store, a full disk) or a failed sign-in. The
    // engine's log is off, so a problem is also shown on the connection screen and written to
    // stderr, once per problem however often the pings retry it; it clears when start-up completes.
    static const std::string& startupProblem() { return problem; }
    void ReportStartupProblem(const std::string& text);

private:
    engine::Routine PerformContinuousConnectionChecks();
    void UpdateData();
    void AuthorizeUser();
    void ConnectBackend();
    void CheckBackendAtLaunch();

    bool everOnline_ = false;
    bool retryingShown_ = false;

    static SystemMaster* instance;
    static bool updateInProgress;
    static std::string problem;
};
