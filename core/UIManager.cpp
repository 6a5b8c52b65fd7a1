/*
 * Pushes the save record, upgrade prices and run counters into text labels whenever a caller asks;
 * nothing here polls. A label that is not assigned is skipped, so a scene may carry only some of
 * them. RefreshMenu also remembers the levels it showed, which is how it decides when a level
 * label should pop.
 */
#include "core/UIManager.h"

#include <algorithm>
#include <cmath>

#include "backend/CloudSaveSystem.h"
#include "core/CapacityModel.h"
#include "core/CurrencyModel.h"
#include "core/UpgradeModel.h"
#include "platform/base/Clock.h"
#include "platform/base/NumberFormat.h"
#include "platform/base/Trace.h"
#include "platform/scene/GameObject.h"
#include "platform/ui/Text.h"
#include "services/PreventScreenCapture.h"

UIManager* UIManager::instance = nullptr;

namespace {
void Write(engine::Text* label, const std::string& text) {
    if (label) label->SetText(text);
}
std::string N0(int64_t v) {
    return engine::NumberFormat::System().N0(v);
}
void Dim(engine::Text* label, bool dim) {
    if (label) label->color.a = dim ? UIManager::kUnaffordableAlpha : 1.0f;
}
// Reads as 0 while there is no currency model.
int32_t RunCurrency() {
    return CurrencyModel::Instance() ? CurrencyModel::Instance()->ProtectedDuringCurrency() : 0;
}
} // namespace

// The refresh is counted and traced even when no record is loaded; the labels then keep their old
// text.
void UIManager::RefreshMenu() {
    ++menuRefreshes_;
    engine::Trace::Event("menu_refresh");
    if (auto record = CloudSaveSystem::cloudSaveData) {
        // Without an upgrade model both prices are 0.
        const auto [lengthPrice, sizePrice] = UpgradeModel::Instance()
                                                  ? UpgradeModel::Instance()->CalculatedUpgradeCosts()
                                                  : std::pair<int32_t, int32_t>{};
        Write(totalCurrency, N0(record->TotalCurrency));
        Write(lengthLevel, N0(record->LengthLevel));
        Write(lengthCost, N0(lengthPrice));
        Write(sizeLevel, N0(record->SizeLevel));
        Write(sizeCost, N0(sizePrice));
        // A balance equal to the price stays at full opacity, matching the test a purchase makes.
        Dim(lengthCost, record->TotalCurrency < lengthPrice);
        Dim(sizeCost, record->TotalCurrency < sizePrice);
        // Compared before the new levels are stored below. Going from 50 to 60 pops, while the
        // first fill, an unchanged level or a drop does not.
        if (shownLength_ >= 0 && record->LengthLevel > shownLength_) Pop(lengthLevel, lengthPop_);
        if (shownSize_ >= 0 && record->SizeLevel > shownSize_) Pop(sizeLevel, sizePop_);
        shownLength_ = record->LengthLevel;
        shownSize_ = record->SizeLevel;
    }
    if (auto* guard = PreventScreenCapture::Instance()) guard->CheckUnsecureEvent();
}

void UIManager::Pop(engine::Text* label, engine::Tween& tween) {
    if (!label) return;
    // From its resting size every time, so pops in quick succession never leave it grown.
    tween.Kill();
    engine::GameObject& obj = label->gameObject();
    obj.transform().localScale = {1, 1, 1};
    // Two yoyo loops of 0.12 s each grow the label and bring it back to its resting size in 0.24
    // s.
    tween = engine::Tween::Scale(obj, {kPopScale, kPopScale, 1}, kPopSeconds)
                .SetEase(engine::Ease::OutQuad)
                .SetLoops(2, engine::LoopType::Yoyo);
    engine::Trace::Event("level_pop", {{"object", obj.name()}});
}

void UIManager::RefreshTotalCurrency() {
    if (auto record = CloudSaveSystem::cloudSaveData)
        Write(totalCurrency, engine::NumberFormat::Plain(record->TotalCurrency));
}

void UIManager::RefreshDuringEarnedDisplay() {
    Write(duringEarned, N0(RunCurrency()));
}

void UIManager::RefreshDuringCapacity() {
    if (auto* cap = CapacityModel::Instance()) Write(remainingCapacity, N0(cap->remainingCapacity));
}

void UIManager::RefreshDuringHeight(int32_t value) {
    Write(currentHeight, N0(value));
}

// Runs for half a second of unscaled time, so it still counts when game time is slowed or stopped.
// Halfway, at 0.25 s with 101 earned, t is 0.5 and 50.5 rounds up to 51.
engine::Routine UIManager::RefreshGameOver() {
    float elapsed = 0;
    const float start = 0;
    while (elapsed < 0.5f) {
        const float target = static_cast<float>(RunCurrency()); // read afresh every frame
        const float t = std::clamp(elapsed * 2.0f, 0.0f, 1.0f);
        const auto shown = static_cast<int32_t>(std::ceil(start + t * (target - start)));
        Write(gameOverEarned, engine::NumberFormat::Plain(shown));
        elapsed += engine::Time::unscaledDeltaTime();
        co_await engine::NextFrame{};
    }
    // The loop ends before t is ever 1, so this write settles the label on the exact total.
    Write(gameOverEarned, engine::NumberFormat::Plain(RunCurrency()));
}
