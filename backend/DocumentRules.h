#pragma once
// What the remote configuration and a player's document must hold, checked before an operator's
// file is written to the store. Each check names the first problem it finds.
#include <string>

#include "platform/sdk/BackendSdk.h"

class DocumentRules {
public:
    // Every key the start-up load reads, and a new player's starting record.
    static bool ValidConfig(const engine::DocValue& doc, std::string* problem);
    // The record's fields: the integers, the guard's mark, the milestone lists of equal length and
    // the optional texts.
    static bool ValidPlayer(const engine::DocValue& doc, std::string* problem);
};
