#include "core/UpgradeModel.h"

#include <cmath>
#include <limits>

#include "backend/CloudSaveSystem.h"
#include "core/GameManager.h"
#include "core/SoundManager.h"
#include "platform/base/Log.h"
#include "platform/base/Trace.h"
#include "platform/ui/Text.h"
#include "services/AntiTamperGuard.h"

UpgradeModel* UpgradeModel::instance = nullptr;

namespace {

constexpr int32_t kBasePrice = 100;
constexpr int32_t kMaxPrice = std::numeric_limits<int32_t>::max();

int32_t NextPrice(int32_t price, float multiplier) {
    // Formed in 32-bit floats on purpose: 1.2f lies just above 1.2, so 100 becomes 121, not 120.
    float product = static_cast<float>(price) * multiplier;
    float up = std::ceil(product);
    if (std::isnan(up) || up >= 2147483648.0f) return kMaxPrice;
    if (up <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(up);
}

// Steps started beyond the base level: a level between two steps counts the started one.
int64_t StepsBeyond(int32_t level, int32_t baseLevel, int32_t stepSize) {
    int64_t above = int64_t{level} - baseLevel;
    if (above <= 0) return 0;
    return (above + stepSize - 1) / stepSize;
}

} // namespace

int32_t UpgradeModel::PriceAfterSteps(int64_t steps, float multiplier) {
    int32_t price = kBasePrice;
    for (int64_t i = 0; i < steps; ++i) {
        int32_t next = NextPrice(price, multiplier);
        if (next == price) break; // a fixed point (a multiplier of 1, or saturation) stays put
        price = next;
    }
    return price;
}

std::pair<int32_t, int32_t> UpgradeModel::CalculatedUpgradeCosts() const {
    const auto& record = CloudSaveSystem::cloudSaveData;
    int32_t lengthLevel = record ? record->LengthLevel : 0;
    int32_t sizeLevel = record ? record->SizeLevel : 0;
    return {PriceAfterSteps(StepsBeyond(lengthLevel, 50, 10), LengthLevelMultiplier()),
            PriceAfterSteps(StepsBeyond(sizeLevel, 5, 1), SizeLevelMultiplier())};
}

void UpgradeModel::ConsultGuard() const {
    // What it finds is dealt with by the purchase's own transaction.
    if (auto* guard = AntiTamperGuard::Instance()) guard->CheckNow();
}

void UpgradeModel::BuyLengthUpgrade() {
    if (upgradeInProgress) return;
    upgradeInProgress = true;
    ConsultGuard();
    Buy("LengthLevel", 10, true);
}

void UpgradeModel::BuySizeUpgrade() {
    if (upgradeInProgress) return;
    upgradeInProgress = true;
    Buy("SizeLevel", 1, false);
}

void UpgradeModel::Buy(const char* levelKey, int32_t levelStep, bool lengthPrice) {
    auto [lengthCost, sizeCost] = CalculatedUpgradeCosts();
    int32_t cost = lengthPrice ? lengthCost : sizeCost;
    const auto& record = CloudSaveSystem::cloudSaveData;
    CloudSaveSystem* cloud = CloudSaveSystem::Instance();
    if (!record || !cloud) {
        engine::Log::Error("UpgradeModel: no player record to buy an upgrade with");
        upgradeInProgress = false;
        return;
    }
    if (record->TotalCurrency < cost) {
        ShowError(kNotEnoughCoins);
        upgradeInProgress = false;
        return;
    }
    // The transaction clears upgradeInProgress when it ends, whatever its outcome; a purchase that
    // cannot be written is refused there (PurchaseNotSaved), never kept for later.
    ChangeList mods{{"TotalCurrency", engine::DocValue(-int64_t{cost})},
                    {levelKey, engine::DocValue(levelStep)}};
    (void)StartRoutine(cloud->SafePurchase(std::move(mods)));
    if (SoundManager* sound = SoundManager::Instance())
        sound->PlaySound("Upgrade", SoundManager::Rnd::Low, 0.7f, false, 1.5f);
}

void UpgradeModel::PurchaseNotSaved() {
    engine::Log::Warning("UpgradeModel: the purchase could not be saved and was refused");
    ShowError(kNotSaved);
}

void UpgradeModel::ShowError(const char* text) {
    if (errorText) errorText->SetText(text);
    if (GameManager* gm = GameManager::Instance()) gm->ShowHideError(true);
}
