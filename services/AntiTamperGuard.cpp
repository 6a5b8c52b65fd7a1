#include "services/AntiTamperGuard.h"

AntiTamperGuard* AntiTamperGuard::instance = nullptr;

engine::Routine AntiTamperGuard::Monitor() {
    co_return;
}
