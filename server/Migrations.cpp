#include "server/Migrations.h"

#include <stdexcept>
#include <vector>

#include "server/PgConnection.h"

namespace {
// Appended to, never edited: a database that ran step N keeps what step N made.
const std::vector<const char*> kSteps = {
    // 1: accounts, documents with versions, remembered commits, events.
    R"sql(
CREATE TABLE accounts (
    user_id TEXT PRIMARY KEY,
    salt BYTEA NOT NULL,
    secret_hash BYTEA NOT NULL,
    created_at TIMESTAMPTZ NOT NULL DEFAULT now()
);
CREATE SEQUENCE doc_versions;
CREATE TABLE documents (
    collection TEXT NOT NULL,
    doc_id TEXT NOT NULL,
    fields TEXT NOT NULL,
    version BIGINT NOT NULL,
    PRIMARY KEY (collection, doc_id)
);
CREATE TABLE commits (
    user_id TEXT NOT NULL,
    commit_id TEXT NOT NULL,
    status INTEGER NOT NULL,
    answer TEXT NOT NULL,
    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    PRIMARY KEY (user_id, commit_id)
);
CREATE INDEX commits_by_age ON commits (created_at);
CREATE SEQUENCE event_numbers;
CREATE TABLE events (
    id BIGINT PRIMARY KEY,
    user_id TEXT NOT NULL,
    event_id TEXT,
    stream TEXT NOT NULL,
    data TEXT NOT NULL,
    time_ms BIGINT NOT NULL
);
CREATE UNIQUE INDEX events_once ON events (user_id, event_id) WHERE event_id IS NOT NULL;
CREATE INDEX events_by_stream ON events (stream, id);
CREATE TABLE shard_identity (
    only_row BOOLEAN PRIMARY KEY DEFAULT true CHECK (only_row),
    shard_index INTEGER NOT NULL,
    shard_count INTEGER NOT NULL
);
)sql",
};

// Two 32-bit keys: a space of its own, apart from the 64-bit keys that lock documents.
const char* const kLock = "SELECT pg_advisory_lock(1885957236, 1)";
const char* const kUnlock = "SELECT pg_advisory_unlock(1885957236, 1)";
} // namespace

int Migrations::Latest() {
    return static_cast<int>(kSteps.size());
}

void Migrations::Apply(PgConnection& c, int index, int count) {
    c.ExecScript(kLock);
    try {
        c.ExecScript("CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, "
                     "applied_at TIMESTAMPTZ NOT NULL DEFAULT now())");
        PgResult r = c.Exec("SELECT coalesce(max(version), 0) FROM schema_migrations");
        const int at = static_cast<int>(r.int64(0, 0));
        if (at > Latest())
            throw std::runtime_error("its schema is version " + std::to_string(at) +
                                     ", newer than this build's " + std::to_string(Latest()) +
                                     ": run a newer pinata-server");
        for (int step = at + 1; step <= Latest(); ++step) {
            PgTransaction tx(c);
            c.ExecScript(kSteps[static_cast<size_t>(step - 1)]);
            c.Exec("INSERT INTO schema_migrations (version) VALUES ($1)", {std::to_string(step)});
            tx.Commit();
        }
        // Players are placed by a hash modulo the number of databases: a database that moves in the
        // list would hide every player on it, so the list it was first used in is kept and checked.
        c.Exec("INSERT INTO shard_identity (shard_index, shard_count) VALUES ($1, $2) ON CONFLICT DO NOTHING",
               {std::to_string(index), std::to_string(count)});
        PgResult id = c.Exec("SELECT shard_index, shard_count FROM shard_identity");
        const int64_t was = id.int64(0, 0), of = id.int64(0, 1);
        if (was != index || of != count)
            throw std::runtime_error("it was set up as database " + std::to_string(was + 1) + " of " +
                                     std::to_string(of) + ", and the configuration lists it as " +
                                     std::to_string(index + 1) + " of " + std::to_string(count) +
                                     " (players are placed by the list: keep its order and length)");
    } catch (...) {
        try {
            c.ExecScript(kUnlock);
        } catch (...) {
        }
        throw;
    }
    c.ExecScript(kUnlock);
}
