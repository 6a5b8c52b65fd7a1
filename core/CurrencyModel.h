#pragma once
// What the current run has earned, and its banking into the cloud record at game over.
#include <cstdint>

#include "core/ProtectedValue.h"
#include "platform/base/Math.h"
#include "platform/scene/Component.h"

class CurrencyModel : public engine::Component {
public:
    static CurrencyModel* Instance() { return instance; }
    void Awake() override { instance = this; }
    void OnDestroy() override {
        if (instance == this) instance = nullptr;
    }

    // The run's earnings as a plain number; kept masked against memory editors.
    int32_t ProtectedDuringCurrency() const { return protectedDuringCurrency_.Get(); }
    void SetProtectedDuringCurrency(int32_t v) { protectedDuringCurrency_.Set(v); }

    // Credits one caught item by the depth it was caught at (itemHeight is its y).
    void AddDuringValue(float itemHeight, bool isRare, engine::Vector2 textMeshPos);
    // Banks the run's earnings once; the earnings stay as they are for the game-over display.
    void GameOverSaveDuringCoins();
    // Banks the run's earnings twice more and triples them for the display.
    void TripleAndSaveDuringCoins();

    // What one catch is worth: 30, plus 10 per whole 100 units of depth; five times that if rare.
    static int32_t ItemValue(float itemHeight, bool isRare);

private:
    static CurrencyModel* instance;
    ProtectedValue<int32_t> protectedDuringCurrency_{0};
};
