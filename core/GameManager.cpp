#include "core/GameManager.h"

#include "core/UIManager.h"
#include "platform/Application.h"
#include "platform/Engine.h"
#include "platform/GraphicRaycaster.h"

GameManager* GameManager::instance = nullptr;

void GameManager::Awake() {
    instance = this;
    engine::Engine::Current().SetTargetFrameRate(60);
}

void GameManager::OnDestroy() {
    if (instance == this) instance = nullptr;
}

void GameManager::InitializeGameContent() {
    if (connection) connection->SetActive(false);
    if (menu) menu->SetActive(true);
    if (UIManager::Instance()) UIManager::Instance()->RefreshMenu();
}

void GameManager::RequestUserToUpdateApplication() {
    if (requestUserToUpdateApplication) requestUserToUpdateApplication->SetActive(true);
}

void GameManager::ShowHideDataMismatch(bool status) {
    if (dataMismatch) dataMismatch->SetActive(status);
    RaycastViaStatus(status, menu);
}

void GameManager::RaycastViaStatus(bool status, engine::GameObject* screen) {
    if (!screen) return;
    if (auto* r = screen->GetComponent<engine::GraphicRaycaster>()) r->SetEnabled(!status);
}

void GameManager::RedirectToAppStorePage() {
    engine::Application::OpenURL(storePageAddress + engine::Application::identifier());
}
