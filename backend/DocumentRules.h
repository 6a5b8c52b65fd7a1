#pragma once
// What the remote configuration and a player's document must hold. The game's own loading goes
// through the same functions as the operator's checks, so a document the admin commands accept is
// one the game loads, and the reverse. Each check names the key and the reason of the first
// problem it finds.
#include <cstdint>
#include <string>

#include "platform/sdk/BackendSdk.h"

class CloudSaveData;

// The settings of the remote configuration, in the types the game applies them in.
struct ConfigSettings {
    int32_t InterFreq = 0;
    int32_t WithoutEnemiesFreq = 0;
    int32_t UnsecureEvent = 0;
    int32_t EventLevelCap = 0;
    float LengthLevelMultiplier = 0;
    float SizeLevelMultiplier = 0;
    bool TamperGuardEnabled = false;
    int32_t Required_Minimal_Game_Version = 0;
};

class DocumentRules {
public:
    enum class RecordSource {
        StoredDocument, // a player's document: IsEventOnce read, CurrentUserVersion the running one
        NewPlayer,      // the configuration's starting record: every milestone unsent
        Dictionary,     // a composed record: CurrentUserVersion taken from it when present
    };

    // Converts a record's fields into `into`. The three texts may be absent (empty texts), and so
    // may CurrentUserVersion (the running version); IsEventOnce needs a flag for every threshold.
    // Throws std::invalid_argument naming the key and the reason.
    static void ReadRecord(const engine::DocValue& fields, RecordSource source, CloudSaveData& into);
    // The configuration's settings; frequencies are at least 1 and multipliers above 0.
    // Throws std::invalid_argument naming the key and the reason.
    static ConfigSettings ReadSettings(const engine::DocValue& doc);

    // The settings and a new player's starting record.
    static bool ValidConfig(const engine::DocValue& doc, std::string* problem);
    // A player's document as the game loads it.
    static bool ValidPlayer(const engine::DocValue& doc, std::string* problem);
};
