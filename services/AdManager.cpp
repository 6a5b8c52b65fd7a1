#include "services/AdManager.h"

AdManager* AdManager::instance = nullptr;

// Placeholders until the ad network is connected.

void AdManager::PlayRewardedAd(const std::string& /*caller*/) {}

void AdManager::GiveReward() {}

void AdManager::CountInter() {}

void AdManager::CountWithoutEnemies() {}
