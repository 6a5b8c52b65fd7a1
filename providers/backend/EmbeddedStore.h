#pragma once
// The local document store behind EmbeddedBackend: one SQLite file (write-ahead log, every commit
// synced to disk), documents addressed "collection/document" with JSON fields and a version, and
// an append-only event log.
//
// Every call is synchronous and is one SQL transaction of its own, so a crash or power loss leaves
// each document as it was before or after a call, never in between. Several stores (in this or
// other processes) may use the same file; a writer waits up to the busy timeout for another.
// One store object is used by one thread at a time. The app's admin commands use it directly.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sdk/BackendSdk.h"

namespace engine {

struct EmbeddedStoreOptions {
    int busyTimeoutMs = 10000; // how long a write waits for another writer before Unavailable
    bool create = true;        // make the file (and its directory, mode 0700) when missing
};

enum class StoreState { Available, Unavailable, SchemaMismatch };

struct StoreStatus {
    StoreState state = StoreState::Unavailable;
    int schemaVersion = 0; // found in the file; 0 when unknown
    std::string why;       // empty when available
    // The cause may pass (a full disk, a folder that cannot be written, a file another process
    // holds): opening again later may work. Damage and foreign files do not pass.
    bool mayRecover = false;
    bool available() const { return state == StoreState::Available; }
    // "available", "unavailable: <why>" or "schema mismatch: <why>".
    std::string ToString() const;
};

struct StoredDocument {
    bool exists = false;
    DocValue fields = DocValue::object();
    // Changes with every write. Versions come from one store-wide sequence, so a document that is
    // deleted and made again never shows a version seen before. 0 while the document is missing.
    int64_t version = 0;
};

// A document read by a transaction, and the version it had (0: it was missing).
struct StoreRead {
    std::string path;
    int64_t version = 0;
};

struct StoreWrite {
    enum class Kind { Replace, Merge, Update, Delete };
    Kind kind = Kind::Replace;
    std::string path;
    DocValue fields = DocValue::object();

    // "replace", "merge", "update", "delete": as the service and the operator tools take it.
    static const char* KindName(Kind k);
    // The "op" of a "doc_write" trace line: "set" for a replace.
    static const char* TraceOp(Kind k);
};

struct StoredEvent {
    int64_t id = 0; // increases with every append, across streams
    std::string stream;
    nlohmann::json data;
    int64_t timeMs = 0; // wall clock of the append, milliseconds since 1970 (UTC)
};

class EmbeddedStore {
public:
    static constexpr int kSchemaVersion = 1;

    // "<dataPath>/backend.sqlite3".
    static std::string DefaultPath(const std::string& dataPath);

    // Opens the file, creating it and its schema on first use (built under a temp name and then
    // moved into place, mode 0600). Never throws for a bad file: status() says what is wrong and
    // every other call then fails with Unavailable. A file that is there is never replaced or
    // written into unless it is a store of this app whose pages check out: an empty, foreign,
    // cut or overwritten file is refused and left as it is.
    explicit EmbeddedStore(std::string path, EmbeddedStoreOptions options = {});
    ~EmbeddedStore();
    EmbeddedStore(const EmbeddedStore&) = delete;
    EmbeddedStore& operator=(const EmbeddedStore&) = delete;

    const std::string& path() const { return path_; }
    bool isOpen() const;
    // The outcome of opening.
    const StoreStatus& status() const { return status_; }
    // The schema as the file has it now (another build may have changed it since the open).
    StoreStatus SchemaStatus() const;
    // The file's own consistency check; Internal with SQLite's findings when it fails.
    BackendResult<bool> CheckIntegrity() const;

    // Paths are "collection/document": exactly one slash, both parts non-empty, no control
    // characters; anything else is InvalidArgument. Fields are a map of 64-bit integers, finite
    // floats, booleans, UTF-8 texts, nulls, arrays and maps; their order is kept.
    BackendResult<StoredDocument> Get(const std::string& path) const;
    // Replaces the document, or with merge keeps the fields not given (maps merge recursively);
    // a missing document is created. The document's new version.
    BackendResult<int64_t> Set(const std::string& path, const DocValue& fields, bool merge);
    // Replaces the named top-level fields of an existing document; NotFound when it is missing.
    BackendResult<int64_t> Update(const std::string& path, const DocValue& fields);
    // True when there was a document to delete.
    BackendResult<bool> Delete(const std::string& path);
    // The document ids of a collection, sorted.
    BackendResult<std::vector<std::string>> List(const std::string& collection) const;

    // Applies writes in order, all or none, if every read document still has the version read;
    // otherwise Aborted and nothing is written. A failing write (NotFound, InvalidArgument) also
    // leaves everything as it was. The version the writes were given. The writes' fields are
    // taken over (moved into the stored document), not copied; an update leaves the values it
    // replaced in their place, for the caller to free outside the write (after its answer is on
    // its way, say).
    BackendResult<int64_t> Commit(const std::vector<StoreRead>& reads, std::vector<StoreWrite>&& writes);
    // A copy of the document as this connection last wrote or read it, while it still knows it
    // (its last merge or update is kept, among others); no read of the file. It may have been
    // written since by another connection: the version says which one it is.
    std::optional<StoredDocument> Kept(const std::string& path) const;
    // The document's version alone (0: missing), without reading its fields.
    BackendResult<int64_t> Version(const std::string& path) const;

    // The stream is a non-empty name without control characters. The new event's id.
    BackendResult<int64_t> AppendEvent(const std::string& stream, const nlohmann::json& data);
    // Events of a stream with ids above afterId, oldest first; limit < 0: all of them.
    BackendResult<std::vector<StoredEvent>> ListEvents(const std::string& stream, int64_t afterId = 0,
                                                       int limit = -1) const;

    // The signed-in account of this device, kept beside its account file so that either one can
    // restore the other. Empty when none is kept.
    BackendResult<std::string> KeptAccount() const;
    BackendResult<bool> KeepAccount(const std::string& userId);

private:
    struct Impl;
    std::string path_;
    StoreStatus status_;
    std::unique_ptr<Impl> impl_;
};

} // namespace engine
