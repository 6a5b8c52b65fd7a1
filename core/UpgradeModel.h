#pragma once
// Prices and purchases of the Length and Size upgrades.
#include "core/ProtectedValue.h"
#include "platform/Component.h"

class UpgradeModel : public engine::Component {
public:
    static UpgradeModel* Instance() { return instance; }
    void Awake() override { instance = this; }
    void OnDestroy() override {
        if (instance == this) instance = nullptr;
    }

    float LengthLevelMultiplier() const { return lengthLevelMultiplier_.Get(); }
    void SetLengthLevelMultiplier(float v) { lengthLevelMultiplier_.Set(v); }
    float SizeLevelMultiplier() const { return sizeLevelMultiplier_.Get(); }
    void SetSizeLevelMultiplier(float v) { sizeLevelMultiplier_.Set(v); }

    // A purchase is being written; cleared at the end of every transaction.
    bool upgradeInProgress = false;

private:
    static UpgradeModel* instance;
    ProtectedValue<float> lengthLevelMultiplier_{1.0f};
    ProtectedValue<float> sizeLevelMultiplier_{1.0f};
};
