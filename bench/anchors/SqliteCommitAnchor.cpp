/*
 * Keeps one JSON document in a one-row table; each Increment reads, parses, changes and rewrites
 * the whole document in a transaction of its own. The constructor starts from an empty database
 * and prepares the two statements that Increment reuses, resetting each after its step.
 */
#include "bench/anchors/SqliteCommitAnchor.h"

#include <cstdio>
#include <stdexcept>

#include <sqlite3.h>

SqliteCommitAnchor::SqliteCommitAnchor(const std::string& path, const nlohmann::ordered_json& document) {
    // A log left by an earlier run must not be applied to the new database; a file that is not
    // there is ignored.
    for (const char* suffix : {"", "-wal", "-shm"})
        std::remove((path + suffix).c_str());
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK)
        throw std::runtime_error("anchor: cannot open " + path);
    Exec("PRAGMA journal_mode = WAL");
    // In WAL mode FULL syncs the log at each commit, which NORMAL would not do.
    Exec("PRAGMA synchronous = FULL");
    Exec("CREATE TABLE documents (id TEXT PRIMARY KEY, fields TEXT NOT NULL, version INTEGER NOT NULL) "
         "WITHOUT ROWID");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO documents VALUES ('doc', ?1, 1)", -1, &insert, nullptr);
    const std::string text = document.dump();
    sqlite3_bind_text(insert, 1, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error("anchor: cannot seed the document");
    sqlite3_finalize(insert);
    sqlite3_prepare_v2(db_, "SELECT fields, version FROM documents WHERE id = 'doc'", -1, &select_, nullptr);
    sqlite3_prepare_v2(db_, "UPDATE documents SET fields = ?1, version = ?2 WHERE id = 'doc'", -1, &update_,
                       nullptr);
}

SqliteCommitAnchor::~SqliteCommitAnchor() {
    sqlite3_finalize(select_);
    sqlite3_finalize(update_);
    sqlite3_close_v2(db_);
}

void SqliteCommitAnchor::Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("anchor: ") + sql + ": " + sqlite3_errmsg(db_));
}

void SqliteCommitAnchor::Increment(const std::string& field) {
    // Takes the write lock before the read, so no other writer can come between the read and the
    // update.
    Exec("BEGIN IMMEDIATE");
    if (sqlite3_step(select_) != SQLITE_ROW) throw std::runtime_error("anchor: the document is gone");
    auto doc = nlohmann::ordered_json::parse(reinterpret_cast<const char*>(sqlite3_column_text(select_, 0)));
    const int64_t version = sqlite3_column_int64(select_, 1);
    // The column text belongs to the statement and is gone after the reset, so it is parsed
    // before.
    sqlite3_reset(select_);
    // A missing field counts as 0 and becomes 1.
    doc[field] = doc.value(field, int64_t{0}) + 1;
    const std::string text = doc.dump();
    sqlite3_bind_text(update_, 1, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(update_, 2, version + 1);
    if (sqlite3_step(update_) != SQLITE_DONE) throw std::runtime_error("anchor: cannot write the document");
    // Without the reset the next call could not bind new values to the statement.
    sqlite3_reset(update_);
    Exec("COMMIT");
}
