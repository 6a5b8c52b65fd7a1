#include "core/CurrencyModel.h"

#include "core/TextMeshModel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "backend/CloudSaveSystem.h"
#include "core/UIManager.h"
#include "platform/base/Log.h"

CurrencyModel* CurrencyModel::instance = nullptr;

namespace {

// Sums are kept inside 32 bits: a tampered or absurd total must never wrap into a debt.
int32_t Saturate(int64_t v) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

int32_t DepthOf(float itemHeight) {
    float depth = -itemHeight;
    if (std::isnan(depth)) return 0;
    if (depth >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
    if (depth <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(depth); // truncation toward zero: 99.9 units down is still depth 99
}

// The transaction runs on this object, so it ends with the run's managers rather than the cloud's.
void StartBanking(CurrencyModel& self, ChangeList mods) {
    CloudSaveSystem* cloud = CloudSaveSystem::Instance();
    if (!cloud) {
        engine::Log::Error("CurrencyModel: no cloud save system to bank the run's earnings");
        return;
    }
    (void)self.StartRoutine(cloud->SafeModify(std::move(mods)));
}

} // namespace

int32_t CurrencyModel::ItemValue(float itemHeight, bool isRare) {
    int32_t depth = DepthOf(itemHeight);
    int32_t value = depth >= 100 ? 30 + 10 * (depth / 100) : 30;
    if (isRare) value *= 5;
    return value;
}

void CurrencyModel::AddDuringValue(float itemHeight, bool isRare, engine::Vector2 textMeshPos) {
    int32_t value = ItemValue(itemHeight, isRare);
    SetProtectedDuringCurrency(Saturate(int64_t{ProtectedDuringCurrency()} + value));
    if (UIManager* ui = UIManager::Instance()) ui->RefreshDuringEarnedDisplay();
    // The floating text shows the item's own value, not the run's total.
    if (TextMeshModel* texts = TextMeshModel::Instance())
        texts->RequestTextMesh(std::to_string(value), textMeshPos);
}

void CurrencyModel::GameOverSaveDuringCoins() {
    StartBanking(*this, {{"TotalCurrency", engine::DocValue(ProtectedDuringCurrency())}});
}

void CurrencyModel::TripleAndSaveDuringCoins() {
    int32_t earned = ProtectedDuringCurrency();
    StartBanking(*this, {{"RvCount", engine::DocValue(1)},
                         {"TotalCurrency", engine::DocValue(Saturate(2 * int64_t{earned}))}});
    SetProtectedDuringCurrency(Saturate(3 * int64_t{earned}));
}
