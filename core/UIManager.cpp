#include "core/UIManager.h"

#include "platform/Trace.h"

UIManager* UIManager::instance = nullptr;

void UIManager::RefreshMenu() {
    ++menuRefreshes_;
    engine::Trace::Event("menu_refresh");
}

void UIManager::RefreshTotalCurrency() {}

void UIManager::RefreshDuringEarnedDisplay() {}

void UIManager::RefreshDuringCapacity() {}

void UIManager::RefreshDuringHeight(int32_t /*value*/) {}

engine::Routine UIManager::RefreshGameOver() {
    co_return;
}
