#pragma once
// Prices and purchases of the Length and Size upgrades.
#include <cstdint>
#include <utility>

#include "core/ProtectedValue.h"
#include "platform/scene/Component.h"

namespace engine {
class Text;
}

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

    // (next Length price, next Size price) from the current record and multipliers.
    std::pair<int32_t, int32_t> CalculatedUpgradeCosts() const;
    // The price after `steps` upgrades from 100, rounded up at every step; saturates at the
    // largest 32-bit value rather than wrapping.
    static int32_t PriceAfterSteps(int64_t steps, float multiplier);

    // Bound to the menu's upgrade buttons.
    void BuyLengthUpgrade();
    void BuySizeUpgrade();
    // The purchase's transaction failed: nothing was bought and nothing spent; the error panel says so.
    void PurchaseNotSaved();

    // The error panel's text, set to the reason each time the panel opens (scene setting, may be null).
    engine::Text* errorText = nullptr;
    static constexpr const char* kNotEnoughCoins =
        "You need more coins for this upgrade. Play a few more runs!";
    static constexpr const char* kNotSaved =
        "The upgrade could not be saved, so nothing was spent. Try again.";

private:
    void Buy(const char* levelKey, int32_t levelStep, bool lengthPrice);
    // The anti-tamper check before a Length purchase: a multiplier edited behind its setter is
    // reported, and the purchase goes on either way.
    void ConsultGuard() const;
    void ShowError(const char* text);

    static UpgradeModel* instance;
    ProtectedValue<float> lengthLevelMultiplier_{1.0f};
    ProtectedValue<float> sizeLevelMultiplier_{1.0f};
};
