#pragma once
// The yardstick for a save: one read-modify-write of a document on a bare SQLite file, in write-ahead
// logging with durable commits, nothing else around it. Benchmarks of the game's transactions print
// their ratio to it, measured in the same run on the same disk.
#include <string>

#include <nlohmann/json.hpp>

struct sqlite3;
struct sqlite3_stmt;

class SqliteCommitAnchor {
public:
    // Creates the file (and its one document) afresh.
    SqliteCommitAnchor(const std::string& path, const nlohmann::ordered_json& document);
    ~SqliteCommitAnchor();
    SqliteCommitAnchor(const SqliteCommitAnchor&) = delete;
    SqliteCommitAnchor& operator=(const SqliteCommitAnchor&) = delete;

    // Reads the document, adds 1 to the integer field, writes it back and commits (one sync).
    void Increment(const std::string& field);

private:
    void Exec(const char* sql);
    sqlite3* db_ = nullptr;
    sqlite3_stmt* select_ = nullptr;
    sqlite3_stmt* update_ = nullptr;
};
