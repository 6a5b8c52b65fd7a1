#pragma once
// Writes the game's numbers into the menu and the run's labels.
// The run's counters and the game-over count-up are drawn by the HUD work; until then they draw nothing.
#include <cstdint>

#include "platform/scene/Component.h"
#include "platform/scene/Routine.h"
#include "platform/tween/Tween.h"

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

    // A price the banked currency does not reach is drawn at this opacity (its button still works,
    // and opens the error panel).
    static constexpr float kUnaffordableAlpha = 0.4f;
    static constexpr float kPopScale = 1.3f;    // a level label grows this much when its level rises
    static constexpr float kPopSeconds = 0.12f; // out and back, each way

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
    void Pop(engine::Text* label, engine::Tween& tween);

    static UIManager* instance;
    int menuRefreshes_ = 0;
    // The levels the menu showed last (-1: none yet), so a rise can be told from the first fill.
    int32_t shownLength_ = -1, shownSize_ = -1;
    engine::Tween lengthPop_, sizePop_;
};
