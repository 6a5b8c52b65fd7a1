#include "services/AdManager.h"

AdManager* AdManager::instance = nullptr;
