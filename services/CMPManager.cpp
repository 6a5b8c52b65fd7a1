#include "services/CMPManager.h"

CMPManager* CMPManager::instance = nullptr;
