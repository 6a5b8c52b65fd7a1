/*
 * Supplies what ad SDK implementations share: the pointer to the current instance, the key check
 * and text forms of the event data. The base constructor sets the pointer and the destructor
 * clears it, so no separate install step is needed.
 */
#include "platform/sdk/AdSdk.h"

namespace engine {

namespace {
AdSdk* g_current = nullptr;
} // namespace

const char* AdFormatName(AdFormat f) {
    switch (f) {
    case AdFormat::RewardedVideo:
        return "rewarded_video";
    case AdFormat::Interstitial:
        return "interstitial";
    case AdFormat::Banner:
        return "banner";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "unknown";
}

std::string AdInfo::ToString() const {
    return "adUnit: " + adUnit + ", adNetwork: " + adNetwork + ", instanceId: " + instanceId +
           ", placement: " + placement;
}

std::string AdError::ToString() const {
    return "code: " + std::to_string(code) + ", description: " + description;
}

std::string AdPlacement::ToString() const {
    return "placementName: " + placementName + ", rewardName: " + rewardName +
           ", rewardAmount: " + std::to_string(rewardAmount);
}

std::string ImpressionData::ToString() const {
    return "allData: " + allData;
}

AdSdk* AdSdk::Current() {
    return g_current;
}

bool AdSdk::ValidAppKey(const std::string& appKey) {
    if (appKey.size() != 9) return false;
    for (char c : appKey)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

AdSdk::AdSdk() {
    // The newest instance wins: if B is made while A lives, Current() gives B from then on.
    g_current = this;
}

AdSdk::~AdSdk() {
    // A newer SDK may have taken over already; it stays installed.
    if (g_current == this) g_current = nullptr;
}

} // namespace engine
