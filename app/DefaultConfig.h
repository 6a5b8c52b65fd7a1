#pragma once
// The remote configuration a fresh store starts with (app/default_config.json, built in).
#include <string>

namespace app {
const std::string& DefaultConfigText();
}
