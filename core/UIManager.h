#pragma once
// Writes the game's numbers into the menu and the run's labels.
#include "platform/Component.h"

class UIManager : public engine::Component {
public:
    static UIManager* Instance() { return instance; }
    void Awake() override { instance = this; }
    void OnDestroy() override {
        if (instance == this) instance = nullptr;
    }
    void RefreshMenu();
    int menuRefreshes() const { return menuRefreshes_; }

private:
    static UIManager* instance;
    int menuRefreshes_ = 0;
};
