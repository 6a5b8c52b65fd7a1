#pragma once
// The game's screen controller and the conductor of a run: the menu, the start of a run, the
// end of a run with its game-over screen, and the timed revive and triple offers.
#include <initializer_list>
#include <string>

#include "backend/LocalSaveData.h"
#include "platform/scene/Component.h"
#include "platform/scene/GameObject.h"
#include "platform/scene/Routine.h"
#include "platform/ui/Image.h"
#include "platform/ui/Text.h"

class GameManager : public engine::Component {
public:
    static GameManager* Instance() { return instance; }

    // Scene references, assigned when the scene is assembled and never reassigned.
    engine::GameObject* connection = nullptr;
    engine::GameObject* dataMismatch = nullptr;
    engine::GameObject* menu = nullptr; // carries the graphic raycaster the dialogs switch
    engine::GameObject* error = nullptr;
    engine::GameObject* settings = nullptr;
    engine::GameObject* manual = nullptr;
    engine::GameObject* withoutEnemies = nullptr;
    engine::GameObject* gameplay = nullptr;
    engine::GameObject* gameplayBackground = nullptr;
    engine::GameObject* revive = nullptr;
    engine::GameObject* gameOver = nullptr;
    engine::GameObject* requestUserToUpdateApplication = nullptr;
    engine::GameObject* button_Revive = nullptr; // shown and hidden with revive only
    engine::GameObject* button_Triple = nullptr;
    engine::GameObject* button_BackToMenu = nullptr;
    engine::GameObject* button_CloseManual = nullptr;
    engine::GameObject* info_YouEarned = nullptr;
    engine::GameObject* info_Tripled = nullptr;
    engine::GameObject* label_Connecting = nullptr;      // "Connecting..." on the start-up screen
    engine::Text* label_ConnectionProblem = nullptr;     // what stops start-up, hidden until then
    engine::GameObject* label_NoVideo = nullptr;         // on the revive offer, hidden until needed
    engine::GameObject* label_GameOverNoVideo = nullptr; // on the game-over screen, likewise
    engine::Text* label_UpdateWhere = nullptr;           // on the update screen: where to get it
    engine::Image* reviveFillBar = nullptr;
    engine::Image* tripleFillBar = nullptr;
    // The store's app-details address ending in "?id="; the app identifier is appended.
    std::string storePageAddress;

    void Awake() override;
    void OnDestroy() override;

    // Leaves the start-up screen for the menu.
    void InitializeGameContent();
    // Says on the start-up screen what keeps the game from starting (in place of "Connecting...").
    // Empty text: back to "Connecting...".
    void ShowConnectionProblem(const std::string& text);
    // "No connection — retrying" in place of "Connecting..." (false: back to "Connecting...").
    void ShowConnectionRetrying(bool retrying);
    // Shows the forced-update screen, nothing else.
    void RequestUserToUpdateApplication();
    // Opens the store page; the screen also says where the new version is, in case no browser opens.
    void RedirectToAppStorePage();
    std::string StorePageURL() const;

    // Dialog toggles: the menu ignores touches while one is up.
    void ShowHideDataMismatch(bool status);
    void ShowHideManual(bool status);
    void ShowHideError(bool status);
    void ShowHideSettings(bool status);
    void ShowHideWithoutEnemies(bool status);

    // The menu's start control.
    void OnStartGamePressed();
    engine::Routine StartNewSession();
    // Started on the level when the pinata's twitch has ended.
    engine::Routine SessionEndProcedure();
    void GameOver();
    void OnBackToMenu();

    // The pinata hit an obstacle: offer a revive, or end the ascent when no video is ready.
    void OfferRevive();
    // An offer's button was pressed while no video was ready: says so on the offer for a moment.
    void ShowNoVideo();
    // Rewards of the ad manager. Each is paid only while its offer is open.
    void RevivePlayer();
    void GameOverTriple();
    void TripleDeclined();
    void ResetMeterActiveCorountines();

private:
    using Objects = std::initializer_list<engine::GameObject*>;
    enum class Offer { Revive, Triple };

    static void ScreenOn(Objects screens);
    static void ScreenOff(Objects screens);
    static void ButtonOn(Objects buttons);
    static void ButtonOff(Objects buttons);
    static void InfoOn(Objects Infos);
    static void InfoOFF(Objects Infos);
    static void RaycastOn(Objects screens);
    static void RaycastOff(Objects screens);
    static void RaycastViaStatus(bool status, Objects screens);
    static void SwitchScreen(Objects from, Objects to);

    engine::Routine DelayCloseManualButton();
    engine::Routine ActivateReviveMeter(float duration);
    engine::Routine ActivateTripleMeter(float duration);
    engine::Routine BlinkReviveMeter();
    engine::Routine BlinkTripleMeter();
    engine::Routine MeterCountdown(Offer offer, float duration);
    engine::Routine BlinkMeter(engine::Image* bar);
    engine::Routine HideNoVideoLater(engine::GameObject* notice);

    static GameManager* instance;

    bool reviveMeterBlinking = false;
    bool tripleMeterBlinking = false;
    // A reward is paid only while its offer is open, so a late or repeated one changes nothing.
    bool reviveOfferOpen_ = false;
    bool tripleOfferOpen_ = false;
    LocalSaveData localSaveData;
    engine::RoutineHandle reviveMeterCor;
    engine::RoutineHandle reviveBlinkCor;
    engine::RoutineHandle tripleMeterCor;
    engine::RoutineHandle tripleBlinkCor;
    engine::RoutineHandle noVideoCor;
};
