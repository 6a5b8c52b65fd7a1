#include "core/UpgradeModel.h"

UpgradeModel* UpgradeModel::instance = nullptr;
