#include "core/UIManager.h"

#include "platform/Trace.h"

UIManager* UIManager::instance = nullptr;

void UIManager::RefreshMenu() {
    ++menuRefreshes_;
    engine::Trace::Event("menu_refresh");
}
