#pragma once
// The game's screen controller and the conductor of a run.
#include <string>

#include "platform/Component.h"
#include "platform/GameObject.h"

class GameManager : public engine::Component {
public:
    static GameManager* Instance() { return instance; }

    // Scene references, assigned when the scene is assembled.
    engine::GameObject* connection = nullptr;
    engine::GameObject* dataMismatch = nullptr;
    engine::GameObject* menu = nullptr;
    engine::GameObject* requestUserToUpdateApplication = nullptr;
    // The store's app-details address ending in "?id="; the app identifier is appended.
    std::string storePageAddress;

    void Awake() override;
    void OnDestroy() override;

    // Leaves the start-up screen for the menu.
    void InitializeGameContent();
    // Shows the forced-update screen, nothing else.
    void RequestUserToUpdateApplication();
    void ShowHideDataMismatch(bool status);
    void RedirectToAppStorePage();

private:
    void RaycastViaStatus(bool status, engine::GameObject* screen);
    static GameManager* instance;
};
