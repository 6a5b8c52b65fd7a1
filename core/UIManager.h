#pragma once
// Writes the game's numbers into the menu and the run's labels.
// The run's counters and the game-over count-up are drawn by the HUD work; until then they draw nothing.
#include <cstdint>

#include "platform/scene/Component.h"
#include "platform/scene/Routine.h"

namespace engine {
class Text;
}

class UIManager : public engine::Component {
public:
    static UIManager* Instance() { return instance; }
    void Awake() override { instance = this; }
    void OnDestroy() override {
        if (instance == this) instance = nullptr;
    }
    void RefreshMenu();
    void RefreshTotalCurrency();
    void RefreshDuringEarnedDisplay();
    void RefreshDuringCapacity();
    void RefreshDuringHeight(int32_t value);
    // Counts the game-over earnings label up; the caller starts it on its own object.
    engine::Routine RefreshGameOver();
    int menuRefreshes() const { return menuRefreshes_; }

    // The labels, assigned when the scene is assembled.
    engine::Text* totalCurrency = nullptr;
    engine::Text* lengthLevel = nullptr;
    engine::Text* lengthCost = nullptr;
    engine::Text* sizeLevel = nullptr;
    engine::Text* sizeCost = nullptr;
    engine::Text* remainingCapacity = nullptr;
    engine::Text* duringEarned = nullptr;
    engine::Text* currentHeight = nullptr;
    engine::Text* gameOverEarned = nullptr;

private:
    static UIManager* instance;
    int menuRefreshes_ = 0;
};
