/*
 * Picks a database's index from a player id, falling back to 0 for anything else.
 */
#include "server/ShardMap.h"

bool ShardMap::IsUserId(const std::string& s) {
    if (s.size() != 32) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

int ShardMap::ForUser(const std::string& userId) const {
    if (count_ <= 1 || !IsUserId(userId)) return 0;
    // Eight hex digits fit 32 bits. "0000000a" is 10: index 1 of 3 databases, but 2 of 4.
    const uint32_t head = static_cast<uint32_t>(std::stoul(userId.substr(0, 8), nullptr, 16));
    return static_cast<int>(head % static_cast<uint32_t>(count_));
}

int ShardMap::ForPath(const std::string& collection, const std::string& document) const {
    if (collection == "GameData" && IsUserId(document)) return ForUser(document);
    return 0;
}
