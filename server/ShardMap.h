#pragma once
// Which database holds what: a player's account, documents, commits and events on the database its
// id hashes to; the configuration and every other document on the first.
#include <cstdint>
#include <string>

class ShardMap {
public:
    explicit ShardMap(int databases) : count_(databases) {}

    int count() const { return count_; }
    // A player id is 32 lowercase hex digits; its first eight, read as a number, pick the database.
    int ForUser(const std::string& userId) const;
    // "GameData/<player id>" goes with the player; anything else lives on the first database.
    int ForPath(const std::string& collection, const std::string& document) const;

    static bool IsUserId(const std::string& s);

private:
    int count_;
};
