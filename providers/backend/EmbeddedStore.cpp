/*
 * Keeps versioned JSON documents, append-only event streams and one account id in a single SQLite
 * file. The constructor decides whether the file is usable; if not, it closes the connection and
 * later operations answer with the recorded reason. Reads and writes run inside Guarded, where a
 * thrown Failure becomes a failed result. A write checks its input first, then takes the write
 * lock through WriteTransaction, which rolls back unless committed. Document versions come from
 * one sequence in the file, and both the conflict check in Commit and the cache of parsed
 * documents rest on it. Connection and cache have no lock of their own, so callers must use a
 * store from one thread at a time.
 */
#include "providers/backend/EmbeddedStore.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <unordered_map>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/io/AtomicFile.h"

namespace engine {

namespace {

// Thrown inside an operation and turned into its result at the boundary; keeps every SQL step
// checked without a wall of ifs.
struct Failure {
    BackendError error;
    // Zero when a check of this code refused without naming a code. Some file-system failures
    // borrow an SQLite code (ENOSPC becomes SQLITE_FULL), so the constructor can judge from rc
    // alone whether the store may recover.
    int rc = 0; // SQLite's primary result code, when it said no
};

// The mask strips SQLite's extended codes down to the primary one, so callers can compare with
// plain constants: SQLITE_IOERR_WRITE is 778, and 778 & 0xff is 10, SQLITE_IOERR.
[[noreturn]] void Throw(BackendErrorCode code, std::string message, int rc = 0) {
    throw Failure{BackendError{code, std::move(message)}, rc & 0xff};
}

// Masks again because Fail hands over the raw code. A damaged file (SQLITE_CORRUPT) lands in the
// default and becomes Internal; during opening the constructor turns that into Unavailable.
BackendErrorCode CodeOf(int rc) {
    switch (rc & 0xff) {
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return BackendErrorCode::PermissionDenied;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
    case SQLITE_NOTADB:
        return BackendErrorCode::Unavailable;
    default:
        return BackendErrorCode::Internal;
    }
}

// Accepts UTF-8 without control characters (C0, DEL, C1).
bool IsCleanText(const std::string& s) {
    // Plain char may be signed, and then a byte such as 0xc3 would be negative and count as a
    // control character in the first comparison below.
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x20 || c == 0x7f) return false;
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The lead byte gives the sequence length. 0x80 to 0xc1 give 0: they are continuation
        // bytes or could only start an overlong two-byte form. Lead bytes above 0xf4 would pass
        // U+10FFFF. The length test keeps the loop below from reading past the end of a cut
        // sequence.
        size_t len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
        if (len == 0 || c > 0xf4 || i + len > n) return false;
        // The shift leaves just the payload bits of the lead byte: 0x1f, 0x0f or 0x07 for two,
        // three or four bytes. For e2 82 ac, 0xe2 gives 2, then 0x82, then 0x20ac.
        uint32_t cp = c & (0x7f >> len);
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3f);
        }
        const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
        // Refuses surrogates and C1 controls too. C1 needs the decoded value, since those
        // characters arrive as two bytes (c2 80 to c2 9f) that each look ordinary.
        if (overlong || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff) || (cp >= 0x80 && cp <= 0x9f))
            return false;
        i += len;
    }
    return true;
}

struct DocPath {
    std::string collection, id;
};

// Demands exactly one slash with text on both sides: "users/42" gives "users" and "42", while
// "users", "/42", "users/" and "a/b/c" throw. Since the whole path is checked as clean text and
// the slash is ASCII, both halves are clean as well.
DocPath ParsePath(const std::string& path) {
    const size_t slash = path.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == path.size() ||
        path.find('/', slash + 1) != std::string::npos || !IsCleanText(path))
        Throw(BackendErrorCode::InvalidArgument,
              "'" + path + "' is not a document path (collection/document, no control characters)");
    return {path.substr(0, slash), path.substr(slash + 1)};
}

// Holds a lone collection or stream name to the rules ParsePath sets for half a path. A name with
// a slash could match no document's collection, so it is refused rather than answered with an
// empty list.
void CheckName(const std::string& name, const char* what) {
    if (name.empty() || name.find('/') != std::string::npos || !IsCleanText(name))
        Throw(BackendErrorCode::InvalidArgument,
              "'" + name + "' is not a " + what + " name (non-empty, no slash, no control characters)");
}

// Walks the whole value and throws at the first part that would not survive being written and read
// back. The message carries where, the document or event, not the field inside it. It is a
// template because documents use DocValue and events use nlohmann::json.
template <class Json> void CheckValue(const Json& v, const std::string& where) {
    switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::boolean:
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::string:
        return;
    case nlohmann::json::value_t::number_unsigned:
        // 9223372036854775807 passes and 9223372036854775808 is refused. This keeps the cast to
        // int64_t in Normalize exact; a larger value would turn negative there.
        if (v.template get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
            Throw(BackendErrorCode::InvalidArgument, where + ": integers are 64-bit signed");
        return;
    case nlohmann::json::value_t::number_float:
        // The JSON library writes NaN and infinity as null, so without this test such a number
        // would be stored without an error and come back as a different type.
        if (!std::isfinite(v.template get<double>()))
            Throw(BackendErrorCode::InvalidArgument, where + ": numbers must be finite");
        return;
    case nlohmann::json::value_t::array:
        for (const auto& e : v)
            CheckValue(e, where);
        return;
    case nlohmann::json::value_t::object:
        for (auto it = v.begin(); it != v.end(); ++it)
            CheckValue(it.value(), where);
        return;
    default:
        // Binary and discarded values end here: JSON text has no form that reads back as either.
        Throw(BackendErrorCode::InvalidArgument,
              where + ": a " + std::string(v.type_name()) + " cannot be stored");
    }
}

// For event data, which may be any JSON value at the top level, such as a number or a list.
// Document fields go through SerializeFields, which insists on a map.
template <class Json> std::string Serialize(const Json& v, const std::string& where) {
    CheckValue(v, where);
    try {
        return v.dump(); // strict: text that is not UTF-8 throws
    } catch (const nlohmann::json::exception&) {
        Throw(BackendErrorCode::InvalidArgument, where + ": a text is not valid UTF-8");
    }
}

// Kept apart from the serialising so that Commit can refuse a bad merge or update before it takes
// the write lock. Text encoding is not looked at here; dump finds that later.
void CheckFields(const DocValue& fields, const std::string& path) {
    if (!fields.is_object())
        Throw(BackendErrorCode::InvalidArgument,
              path + ": fields must be a map, not a " + std::string(fields.type_name()));
    CheckValue(fields, path);
}

std::string SerializeFields(const DocValue& fields, const std::string& path) {
    CheckFields(fields, path);
    try {
        return fields.dump(); // strict: text that is not UTF-8 throws
    } catch (const nlohmann::json::exception&) {
        Throw(BackendErrorCode::InvalidArgument, path + ": a text is not valid UTF-8");
    }
}

// The parser reads every non-negative integer as unsigned; documents hold signed 64-bit ones.
template <class Json> void Normalize(Json& v) {
    // Changes the value in place: a parsed 7 arrives as number_unsigned and leaves as
    // number_integer, while negative numbers and floats stay as they are. Without it a document's
    // number types would depend on whether it was just written or read from the file.
    if (v.is_number_unsigned()) {
        v = static_cast<int64_t>(v.template get<uint64_t>());
    } else if (v.is_array() || v.is_object()) {
        for (auto& e : v)
            Normalize(e);
    }
}

// A text that does not parse is reported as Internal, not InvalidArgument: input is checked before
// it is stored, so the trouble lies in the file and not in the caller's request.
template <class Json> Json ParseStored(const std::string& text, const std::string& what) {
    try {
        Json v = Json::parse(text);
        Normalize(v);
        return v;
    } catch (const nlohmann::json::exception& ex) {
        Throw(BackendErrorCode::Internal, what + " is damaged in the store: " + ex.what());
    }
}

// Nested maps merge; anything else given replaces what was there. New fields go last.
void MergeInto(DocValue& target, const DocValue& patch) {
    // Merging {"a":{"y":3},"b":{"z":4}} into {"a":{"x":1},"b":2} gives
    // {"a":{"x":1,"y":3},"b":{"z":4}}: "a" is a map on both sides and is merged, "b" is replaced.
    // Lists are replaced whole, and a null in the patch is stored as null rather than removing the
    // field.
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        auto existing = target.find(it.key());
        if (existing != target.end() && existing->is_object() && it->is_object())
            MergeInto(*existing, *it);
        else
            target[it.key()] = *it;
    }
}

// Wall-clock time, which can step backwards when the clock is set. Events are therefore ordered by
// id, and this value is only recorded with them.
int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// AUTOINCREMENT never hands out the id of a deleted event again, so a reader can continue from the
// last id it saw. last_version starts at 0, so the first commit writes version 1 and 0 stays free
// to mean "no document". The user_version set at the end must agree with kSchemaVersion, or the
// constructor would refuse the store it has just created.
const char* const kCreateSchema = R"sql(
CREATE TABLE documents (
    collection TEXT NOT NULL,
    id TEXT NOT NULL,
    fields TEXT NOT NULL,
    version INTEGER NOT NULL,
    PRIMARY KEY (collection, id)
) WITHOUT ROWID;
CREATE TABLE events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    stream TEXT NOT NULL,
    data TEXT NOT NULL,
    time_ms INTEGER NOT NULL
);
CREATE INDEX events_by_stream ON events (stream, id);
CREATE TABLE meta (key TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;
INSERT INTO meta (key, value) VALUES ('last_version', 0);
PRAGMA user_version = 1;
)sql";

const char* const kSelectDoc = "SELECT fields, version FROM documents WHERE collection = ?1 AND id = ?2";
const char* const kSelectVersion = "SELECT version FROM documents WHERE collection = ?1 AND id = ?2";
// One statement serves both a new document and an existing one; excluded holds the row that was
// offered, so an existing row takes its fields and version.
const char* const kUpsertDoc =
    "INSERT INTO documents (collection, id, fields, version) VALUES (?1, ?2, ?3, ?4) "
    "ON CONFLICT (collection, id) DO UPDATE SET fields = excluded.fields, "
    "version = excluded.version";
const char* const kDeleteDoc = "DELETE FROM documents WHERE collection = ?1 AND id = ?2";
const char* const kListDocs = "SELECT id FROM documents WHERE collection = ?1 ORDER BY id";
const char* const kLastVersion = "SELECT value FROM meta WHERE key = 'last_version'";
const char* const kSetLastVersion = "UPDATE meta SET value = ?1 WHERE key = 'last_version'";
const char* const kInsertEvent = "INSERT INTO events (stream, data, time_ms) VALUES (?1, ?2, ?3)";
// The bound is exclusive: after id 10 the first candidate is 11. The index on (stream, id) finds
// and orders the rows, and SQLite takes a negative limit as no limit.
const char* const kListEvents =
    "SELECT id, data, time_ms FROM events WHERE stream = ?1 AND id > ?2 ORDER BY id LIMIT ?3";

// The documents this connection wrote or read last, parsed. A version is never given twice in a
// file (one store-wide sequence, taken under the write lock), so a row still at the version seen
// holds exactly these fields, whichever process wrote it: a read or a write of it needs no parse.
struct CachedDocument {
    // False once the fields were dropped or moved out. The entry keeps its place in the list until
    // Keep replaces or evicts it, so Find can return it and the caller has to test this flag.
    bool valid = false;
    std::string path;
    int64_t version = 0;
    DocValue fields;
};

// A short list searched from the front. Its order is that of the Keep calls; a Find does not move
// an entry forward. A pointer from Find holds only until the next Keep, which shifts or
// reallocates the vector.
class DocumentCache {
public:
    // A game reads and writes a handful of documents over and over: its record, its settings.
    static constexpr size_t kKept = 8;

    // The entry for path, valid or not.
    CachedDocument* Find(const std::string& path) {
        for (auto& d : docs_)
            if (d.path == path) return &d;
        return nullptr;
    }
    void Drop(const std::string& path) {
        if (CachedDocument* d = Find(path)) d->valid = false;
    }
    // The newest goes first; the oldest goes when the cache is full.
    void Keep(CachedDocument doc) {
        // An older entry for the same path goes first, so a path is never listed twice and nothing
        // else is evicted for it. With eight other paths present, a ninth pushes out the last one.
        // Invalid entries count towards the eight.
        auto it = std::find_if(docs_.begin(), docs_.end(), [&](const auto& d) { return d.path == doc.path; });
        if (it != docs_.end())
            docs_.erase(it);
        else if (docs_.size() >= kKept)
            docs_.pop_back();
        docs_.insert(docs_.begin(), std::move(doc));
    }

private:
    std::vector<CachedDocument> docs_;
};

// One SQLite connection and its prepared statements.
struct Connection {
    // Null means not open; isOpen and Guarded's refusal rest on this.
    sqlite3* db = nullptr;
    DocumentCache cache;
    // Prepared once per connection; keyed by the statement constants above.
    std::unordered_map<const char*, sqlite3_stmt*> statements;

    ~Connection() { Close(); }

    // Statements are finalised before the connection closes, because sqlite3_close_v2 would
    // otherwise keep it alive until the last one is gone, and CreateFresh needs a real close to
    // checkpoint its file. Calling this twice does no harm: the map is empty and db is null by
    // then.
    void Close() {
        for (auto& [sql, stmt] : statements)
            sqlite3_finalize(stmt);
        statements.clear();
        if (db) sqlite3_close_v2(db);
        db = nullptr;
    }

    [[noreturn]] void Fail(int rc, const std::string& what) const {
        // sqlite3_errmsg describes the latest failed call on this connection, so Fail has to come
        // before another SQLite call can replace the message. Without a connection only the
        // generic text for the code is left.
        Throw(CodeOf(rc), what + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)), rc);
    }

    void Exec(const char* sql, const std::string& what) const {
        // Runs every statement in the text in order, stops at the first that fails and discards
        // rows. The schema script depends on this.
        const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) Fail(rc, what);
    }

    // A one-off query's first column of every row (pragmas).
    std::vector<std::string> QueryTexts(const char* sql, const std::string& what) const {
        sqlite3_stmt* s = nullptr;
        int rc = sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
        if (rc != SQLITE_OK) Fail(rc, what);
        std::vector<std::string> rows;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            const auto* t = sqlite3_column_text(s, 0);
            // The column's memory is valid only until the next step, hence the copy. An SQL NULL
            // becomes an empty string.
            rows.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
        }
        // Finalised before the result is judged, so that neither way out leaks the statement.
        // Finalising after a failed step reports that same error again, so Fail still finds its
        // message.
        sqlite3_finalize(s);
        if (rc != SQLITE_DONE) Fail(rc, what);
        return rows;
    }

    int UserVersion() const {
        auto rows = QueryTexts("PRAGMA user_version", "cannot read the schema version");
        // 0 is what SQLite gives for a database whose version was never set, and the constructor
        // treats it as a foreign file.
        return rows.empty() ? 0 : std::stoi(rows.front());
    }

    sqlite3_stmt* Prepared(const char* sql) {
        // The lookup compares addresses, not text: the same SQL in another literal would be
        // prepared a second time. The connection owns the statement until Close, and one that
        // fails to prepare leaves no entry behind.
        auto it = statements.find(sql);
        if (it != statements.end()) return it->second;
        sqlite3_stmt* s = nullptr;
        const int rc = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
        if (rc != SQLITE_OK) Fail(rc, "cannot prepare a statement");
        statements.emplace(sql, s);
        return s;
    }
};

// A cached statement in use; reset for its next use however the scope ends.
class Statement {
public:
    // Two live Statements for the same constant would share one sqlite3_stmt, and the inner one's
    // destructor would reset the outer one in the middle of its rows. Keep the scopes apart, as
    // Commit does with its braces.
    Statement(Connection& impl, const char* sql) : impl_(impl), s_(impl.Prepared(sql)) {}
    ~Statement() {
        // A SELECT left at its first row, as in ReadDocument, would otherwise hold its read
        // snapshot open. The reset does not touch bound values, so they are cleared separately and
        // do not leak into the next use.
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(int i, const std::string& text) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's string may go away before
        // the step. Parameters count from 1, while the columns of Int and Text count from 0.
        Check(sqlite3_bind_text(s_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Statement& Bind(int i, int64_t v) {
        Check(sqlite3_bind_int64(s_, i, v));
        return *this;
    }
    // True for a row, false when done.
    bool Step(const std::string& what) {
        const int rc = sqlite3_step(s_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        impl_.Fail(rc, what);
    }
    int64_t Int(int col) const { return sqlite3_column_int64(s_, col); }
    std::string Text(int col) const {
        const auto* t = sqlite3_column_text(s_, col);
        // The length comes from sqlite3_column_bytes, asked after sqlite3_column_text so that it
        // counts the UTF-8 form just fetched.
        return t ? std::string(reinterpret_cast<const char*>(t),
                               static_cast<size_t>(sqlite3_column_bytes(s_, col)))
                 : std::string();
    }

private:
    void Check(int rc) {
        if (rc != SQLITE_OK) impl_.Fail(rc, "cannot bind a value");
    }
    Connection& impl_;
    sqlite3_stmt* s_;
};

// BEGIN IMMEDIATE takes the write lock up front (waiting out other writers), so a transaction
// never fails half-way for want of it. Rolled back unless committed.
class WriteTransaction {
public:
    explicit WriteTransaction(Connection& impl) : impl_(impl) {
        // A simulated full disk is refused with the code SQLite uses for a real one, before any
        // lock is taken, so callers take the same path for both.
        if (AtomicFile::SimulatingFullDisk())
            Throw(BackendErrorCode::Unavailable, "cannot write: database or disk is full", SQLITE_FULL);
        impl_.Exec("BEGIN IMMEDIATE", "cannot start a write");
    }
    ~WriteTransaction() {
        // Autocommit is off only while a transaction is open. It is on again after a successful
        // COMMIT, and also when SQLite has already rolled back by itself after an error, where
        // another ROLLBACK would fail. A COMMIT that failed and left the transaction open is
        // undone here.
        if (!sqlite3_get_autocommit(impl_.db)) sqlite3_exec(impl_.db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;
    void Commit() { impl_.Exec("COMMIT", "cannot commit"); }

private:
    Connection& impl_;
};

// take: the caller replaces the document, so the cached fields are handed over rather than copied.
StoredDocument ReadDocument(Connection& impl, const DocPath& p, const std::string& path, bool take = false) {
    Statement s(impl, kSelectDoc);
    s.Bind(1, p.collection).Bind(2, p.id);
    StoredDocument doc;
    // A missing document is a normal answer, not an error: the caller sees that exists was not
    // set.
    if (!s.Step("cannot read " + path)) return doc;
    doc.exists = true;
    doc.version = s.Int(1);
    // The row is looked up even when the document is cached, and only the parsing is saved. If the
    // cache has version 7 and the row is at 7, the cached fields are used; if another process has
    // made it 9, the text is parsed.
    if (CachedDocument* c = impl.cache.Find(path); c && c->valid && c->version == doc.version) {
        if (take) {
            doc.fields = std::move(c->fields);
            // The fields are gone, so the entry must not be used again. If the surrounding
            // transaction rolls back, the next read simply parses the row.
            c->valid = false;
        } else {
            doc.fields = c->fields;
        }
        return doc;
    }
    doc.fields = ParseStored<DocValue>(s.Text(0), path);
    // Merges and updates address fields by key, which needs a map. Valid JSON of another type is
    // therefore treated as damage.
    if (!doc.fields.is_object())
        Throw(BackendErrorCode::Internal, path + " is damaged in the store: not a map");
    // With take set, the caller is about to change the document, and a copy at the old version
    // would be of no use after that.
    if (!take) impl.cache.Keep({true, path, doc.version, doc.fields});
    return doc;
}

int64_t ReadVersion(Connection& impl, const DocPath& p, const std::string& path) {
    Statement s(impl, kSelectVersion);
    s.Bind(1, p.collection).Bind(2, p.id);
    // A missing document has version 0, which no commit gives out. A StoreRead with version 0 thus
    // says "it did not exist", and Commit aborts if someone has created it since.
    return s.Step("cannot read " + path) ? s.Int(0) : 0;
}

// Only Failure becomes a result here. Any other exception, such as one for lack of memory, passes
// through to the caller.
template <class T, class Fn> BackendResult<T> Guarded(const StoreStatus& status, bool open, Fn&& fn) {
    if (!open)
        return BackendResult<T>::Fail(BackendErrorCode::Unavailable,
                                      "the store is not open: " + status.ToString());
    try {
        return BackendResult<T>::Ok(fn());
    } catch (const Failure& f) {
        return BackendResult<T>::Fail(f.error);
    }
}

} // namespace

std::string StoreStatus::ToString() const {
    switch (state) {
    case StoreState::Available:
        return "available";
    case StoreState::SchemaMismatch:
        return "schema mismatch: " + why;
    case StoreState::Unavailable:
        break;
    }
    return "unavailable: " + why;
}

struct EmbeddedStore::Impl : Connection {};

std::string EmbeddedStore::DefaultPath(const std::string& dataPath) {
    return dataPath + "/backend.sqlite3";
}

namespace {

// Switching a file to WAL needs it to itself and does not wait for a busy file: another process
// opening it at the same moment would fail us without this loop.
void SwitchToWal(Connection& m, const std::string& path, int busyTimeoutMs) {
    // A busy or locked file is tried again every 2 ms until the busy timeout is spent; other
    // errors leave at once. The deadline is looked at only after a failure, so even a timeout of 0
    // gets one attempt.
    std::vector<std::string> mode;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyTimeoutMs);
    for (;;) {
        try {
            mode = m.QueryTexts("PRAGMA journal_mode = WAL", "cannot switch to write-ahead logging");
            break;
        } catch (const Failure& f) {
            if ((f.rc != SQLITE_BUSY && f.rc != SQLITE_LOCKED) || std::chrono::steady_clock::now() > giveUp)
                throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // SQLite reports no error when it cannot use write-ahead logging; it answers with the mode
    // still in force, for example "delete". So the answer itself has to be compared.
    if (mode.empty() || mode.front() != "wal")
        Throw(BackendErrorCode::Unavailable,
              path + ": write-ahead logging is not available here (journal mode " +
                  (mode.empty() ? std::string("unknown") : mode.front()) + ")");
}

void RemoveWithCompanions(const std::string& path) {
    // Covers the database and the side files SQLite may put next to it. Results are ignored
    // because it is normal for some of them not to exist.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        ::unlink((path + suffix).c_str());
}

// A fresh store is built whole under a temp name and only then given the real name, without
// replacing anything there: a file at the real name is always someone's store (or damage to be
// reported), never a half-made one, so an empty or foreign file is never taken for a new store.
void CreateFresh(const std::string& path, int busyTimeoutMs) {
    // The temp name sits in the same directory as the store, so the rename stays within one file
    // system.
    std::string tmpl = path + ".tmp.XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC); // mode 0600: the store holds the account
    if (fd < 0)
        Throw(BackendErrorCode::Unavailable, "cannot create " + path + ": " + std::strerror(errno),
              errno == ENOSPC ? SQLITE_FULL : SQLITE_CANTOPEN);
    ::close(fd);
    const std::string tmp(name.data());
    try {
        Connection c;
        const int rc =
            sqlite3_open_v2(tmp.c_str(), &c.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) c.Fail(rc, "cannot create " + path);
        // WAL mode is recorded in the file itself and so survives the rename. It comes before
        // BEGIN because SQLite cannot change the mode inside a transaction.
        SwitchToWal(c, path, busyTimeoutMs);
        // Nothing is synced while the file has its temp name: it is synced once, whole, below,
        // before the rename makes it the store. A crash before then leaves only a temp file.
        c.Exec("PRAGMA synchronous = OFF", "cannot create " + path);
        if (AtomicFile::SimulatingFullDisk())
            Throw(BackendErrorCode::Unavailable, "cannot create " + path + ": database or disk is full",
                  SQLITE_FULL);
        c.Exec("BEGIN IMMEDIATE", "cannot create " + path);
        c.Exec(kCreateSchema, "cannot create the schema of " + path);
        c.Exec("COMMIT", "cannot create " + path);
        c.Close(); // checkpoints: everything is in the main file
        const int sfd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
        const bool synced = sfd >= 0 && ::fsync(sfd) == 0;
        // Saved at once, as the close below may overwrite errno.
        const int err = errno;
        if (sfd >= 0) ::close(sfd);
        if (!synced)
            Throw(BackendErrorCode::Unavailable, "cannot create " + path + ": " + std::strerror(err),
                  err == ENOSPC ? SQLITE_FULL : SQLITE_IOERR);
    } catch (const Failure&) {
        // Leaving the try block has already destroyed the connection, so the temp files are no
        // longer in use when they are removed.
        RemoveWithCompanions(tmp);
        throw;
    }
    // If two processes create the store together, the second rename fails with EEXIST. That
    // process deletes its own temp file and returns normally, and the constructor then opens the
    // store of the first.
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        const int err = errno;
        RemoveWithCompanions(tmp);
        if (err != EEXIST) // EEXIST: another process made it first, and that one is used
            Throw(BackendErrorCode::Unavailable, "cannot create " + path + ": " + std::strerror(err),
                  SQLITE_CANTOPEN);
        return;
    }
    const size_t slash = path.find_last_of('/');
    // "a.db" gives ".", "/a.db" gives "/" and "/d/a.db" gives "/d". The directory is synced so
    // that the new name itself can outlast a power cut; failing to do so is not treated as an
    // error, since the store is already usable.
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

} // namespace

// A store that cannot be opened does not make the constructor throw a Failure: each step below
// throws one, and the catch at the end records the reason and closes. The order matters: the
// version is read before the switch to WAL, the first step that may write to an existing file, so
// a foreign file is refused unchanged.
EmbeddedStore::EmbeddedStore(std::string path, EmbeddedStoreOptions options)
    : path_(std::move(path)), impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    status_.state = StoreState::Unavailable;
    try {
        struct stat st {};
        const bool exists = ::stat(path_.c_str(), &st) == 0;
        // Only ENOENT means the file is absent. Another error, such as a directory that may not be
        // searched, says nothing about that and must not lead to creating a new store.
        if (!exists && errno != ENOENT)
            Throw(BackendErrorCode::Unavailable, "cannot open " + path_ + ": " + std::strerror(errno));
        if (exists && !S_ISREG(st.st_mode)) Throw(BackendErrorCode::Unavailable, path_ + " is not a file");
        if (exists && ::access(path_.c_str(), R_OK | W_OK) != 0)
            Throw(BackendErrorCode::Unavailable,
                  path_ + " cannot be read and written: " + std::strerror(errno) + " (it is left as it is)");
        // SQLite takes a file of zero length for a new, empty database, so this has to be caught
        // before it is opened.
        if (exists && st.st_size == 0)
            Throw(BackendErrorCode::Unavailable,
                  path_ + " is empty: it holds no store (it is left as it is)");
        if (!exists && options.create) {
            const size_t slash = path_.find_last_of('/');
            std::string error;
            // A bare file name or one directly under "/" needs no directory made. New directories
            // are open to the owner only.
            if (slash != std::string::npos && slash > 0 &&
                !AtomicFile::CreateDirectories(path_.substr(0, slash), 0700, &error))
                Throw(BackendErrorCode::Unavailable, error);
            CreateFresh(path_, options.busyTimeoutMs);
        }
        // Never created here: a file that vanished since the check must not come back empty.
        const int rc =
            sqlite3_open_v2(path_.c_str(), &m.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) m.Fail(rc, "cannot open " + path_);
        // From here on SQLite itself waits this long for another process's lock. BEGIN IMMEDIATE
        // depends on it; without it a concurrent write would fail at once as busy.
        sqlite3_busy_timeout(m.db, options.busyTimeoutMs);

        int version = 0;
        try {
            // Opening does not read the file yet, so this first query is where something that is
            // not a database shows itself.
            version = m.UserVersion();
        } catch (const Failure& f) {
            // These two are thrown on without rc, which leaves mayRecover false: waiting does not
            // mend a wrong or damaged file. Other errors keep their code, so a busy file can still
            // count as recoverable.
            if (f.rc == SQLITE_NOTADB)
                Throw(BackendErrorCode::Unavailable, path_ + " is not a database (" + f.error.message + ")");
            if (f.rc == SQLITE_CORRUPT)
                Throw(BackendErrorCode::Unavailable, path_ + " is damaged (" + f.error.message + ")");
            Throw(f.error.code, "cannot open " + path_ + " (" + f.error.message + ")", f.rc);
        }
        status_.schemaVersion = version;
        if (version == 0) {
            // Set before the throw because the catch below only adds the reason and keeps the
            // state it finds.
            status_.state = StoreState::SchemaMismatch;
            Throw(BackendErrorCode::Unavailable,
                  path_ + " has no schema version: it is not a store of this app (it is left as it is)");
        }
        if (version != kSchemaVersion) {
            status_.state = StoreState::SchemaMismatch;
            Throw(BackendErrorCode::Unavailable, path_ + " has schema version " + std::to_string(version) +
                                                     "; this build knows versions up to " +
                                                     std::to_string(kSchemaVersion));
        }
        SwitchToWal(m, path_, options.busyTimeoutMs);
        // Every commit reaches the disk before it is reported.
        m.Exec("PRAGMA synchronous = FULL", "cannot set durable commits");
        // A cut or overwritten file can still open; its pages are checked before anything trusts them.
        std::vector<std::string> check;
        try {
            check = m.QueryTexts("PRAGMA quick_check", "cannot check " + path_);
        } catch (const Failure& f) {
            Throw(BackendErrorCode::Unavailable, path_ + " is damaged (" + f.error.message + ")");
        }
        // A sound file answers with exactly one row, "ok". Otherwise each row names a problem, and
        // the first goes into the message.
        if (check.size() != 1 || check.front() != "ok")
            Throw(BackendErrorCode::Unavailable,
                  path_ + " is damaged (" + (check.empty() ? std::string("no check result") : check.front()) +
                      ")");
        // Preparing the statements now finds a file whose tables do not match its version.
        try {
            // This also fills the statement cache. A new statement constant belongs in this list,
            // unless its table is optional like device_account, which a valid store may lack.
            for (const char* sql : {kSelectDoc, kSelectVersion, kUpsertDoc, kDeleteDoc, kListDocs,
                                    kLastVersion, kSetLastVersion, kInsertEvent, kListEvents})
                m.Prepared(sql);
        } catch (const Failure& f) {
            status_.state = StoreState::SchemaMismatch;
            Throw(BackendErrorCode::Unavailable, path_ + " does not have the tables of schema version " +
                                                     std::to_string(version) + " (" + f.error.message + ")");
        }
        status_.state = StoreState::Available;
        status_.why.clear();
    } catch (const Failure& f) {
        status_.why = f.error.message;
        // True only for conditions that can pass, such as a full disk, an I/O error or a lock.
        // Damage and a schema mismatch stay as they are however often the file is opened.
        status_.mayRecover = status_.state == StoreState::Unavailable &&
                             (f.rc == SQLITE_FULL || f.rc == SQLITE_IOERR || f.rc == SQLITE_BUSY ||
                              f.rc == SQLITE_LOCKED || f.rc == SQLITE_CANTOPEN);
        // SQLite often calls a full disk an I/O error (its shared-memory file cannot grow).
        struct statvfs fs {};
        const size_t slash = path_.find_last_of('/');
        // Skipped when SQLite has already said the disk is full. The max keeps "/" for a file
        // directly under the root, where slash is 0 and the substring would be empty. f_bavail
        // counts the blocks that ordinary users may still take.
        if (status_.mayRecover && f.rc != SQLITE_FULL &&
            ::statvfs(slash == std::string::npos ? "." : path_.substr(0, std::max<size_t>(slash, 1)).c_str(),
                      &fs) == 0 &&
            fs.f_bavail == 0)
            status_.why += " (the disk is full)";
        // Leaves db null, so isOpen is false and Guarded refuses every operation with the reason
        // kept in status_.
        m.Close();
    }
}

EmbeddedStore::~EmbeddedStore() = default;

bool EmbeddedStore::isOpen() const {
    return impl_->db != nullptr;
}

const char* StoreWrite::KindName(Kind k) {
    switch (k) {
    case Kind::Merge:
        return "merge";
    case Kind::Update:
        return "update";
    case Kind::Delete:
        return "delete";
    case Kind::Replace:
        break;
    }
    return "replace";
}

const char* StoreWrite::TraceOp(Kind k) {
    // Differs from KindName only for Replace, which is "set" here.
    return k == Kind::Replace ? "set" : KindName(k);
}

StoreStatus EmbeddedStore::SchemaStatus() const {
    // A closed store repeats the constructor's finding. An open one asks the file again, because
    // another process may have changed its schema version in the meantime.
    if (!isOpen()) return status_;
    StoreStatus s;
    try {
        s.schemaVersion = impl_->UserVersion();
    } catch (const Failure& f) {
        s.why = f.error.message;
        return s;
    }
    if (s.schemaVersion != kSchemaVersion) {
        s.state = StoreState::SchemaMismatch;
        s.why = path_ + " now has schema version " + std::to_string(s.schemaVersion) +
                "; this build knows version " + std::to_string(kSchemaVersion);
        return s;
    }
    s.state = StoreState::Available;
    return s;
}

BackendResult<bool> EmbeddedStore::CheckIntegrity() const {
    if (!isOpen()) return BackendResult<bool>::Fail(BackendErrorCode::Unavailable, status_.ToString());
    try {
        // The thorough check: unlike the quick_check at opening, it also compares the indexes with
        // their tables, so it takes longer on a large file. The problems found are joined into one
        // message.
        auto rows = impl_->QueryTexts("PRAGMA integrity_check", "cannot check " + path_);
        if (rows.size() == 1 && rows.front() == "ok") return BackendResult<bool>::Ok(true);
        std::string found;
        for (const auto& r : rows)
            found += (found.empty() ? "" : "; ") + r;
        return BackendResult<bool>::Fail(BackendErrorCode::Internal, path_ + " is damaged: " + found);
    } catch (const Failure& f) {
        return BackendResult<bool>::Fail(f.error);
    }
}

BackendResult<StoredDocument> EmbeddedStore::Get(const std::string& path) const {
    // The path is parsed inside Guarded, so a malformed one comes back as InvalidArgument. A
    // missing document is a success whose exists is not set.
    return Guarded<StoredDocument>(status_, isOpen(),
                                   [&] { return ReadDocument(*impl_, ParsePath(path), path); });
}

BackendResult<int64_t> EmbeddedStore::Set(const std::string& path, const DocValue& fields, bool merge) {
    // With no reads listed there is nothing to conflict with, so the last writer wins. A merge
    // creates a missing document, where Update fails with NotFound.
    return Commit({},
                  {StoreWrite{merge ? StoreWrite::Kind::Merge : StoreWrite::Kind::Replace, path, fields}});
}

BackendResult<int64_t> EmbeddedStore::Update(const std::string& path, const DocValue& fields) {
    return Commit({}, {StoreWrite{StoreWrite::Kind::Update, path, fields}});
}

// Answers whether there was something to delete; a missing document is a success with false. No
// version is drawn, yet a document created again later gets a higher one from the sequence, so a
// version read before the deletion never matches it.
BackendResult<bool> EmbeddedStore::Delete(const std::string& path) {
    return Guarded<bool>(status_, isOpen(), [&] {
        const DocPath p = ParsePath(path);
        WriteTransaction tx(*impl_);
        Statement s(*impl_, kDeleteDoc);
        s.Bind(1, p.collection).Bind(2, p.id).Step("cannot delete " + path);
        const bool existed = sqlite3_changes(impl_->db) > 0;
        tx.Commit();
        return existed;
    });
}

BackendResult<std::vector<std::string>> EmbeddedStore::List(const std::string& collection) const {
    return Guarded<std::vector<std::string>>(status_, isOpen(), [&] {
        CheckName(collection, "collection");
        Statement s(*impl_, kListDocs);
        s.Bind(1, collection);
        std::vector<std::string> ids;
        // Ids come in byte order, so "10" stands before "9". An unknown collection yields an empty
        // list.
        while (s.Step("cannot list " + collection))
            ids.push_back(s.Text(0));
        return ids;
    });
}

// Applies all the writes or none, and only if every listed read still has its version. It takes
// over the writes: an update swaps values out of its fields, so after a failure the caller must
// not send the same ones again. The result is the version shared by every document written.
BackendResult<int64_t> EmbeddedStore::Commit(const std::vector<StoreRead>& reads,
                                             std::vector<StoreWrite>&& writes) {
    return Guarded<int64_t>(status_, isOpen(), [&] {
        Impl& m = *impl_;
        // Paths and values are checked before the write lock is taken.
        std::vector<DocPath> readPaths, writePaths;
        for (const auto& r : reads)
            readPaths.push_back(ParsePath(r.path));
        // A replacement's text is made once, here; a merge or update is written as the stored
        // document with the fields applied, whose text can only be made under the lock (a text that
        // is not UTF-8 then fails it there, and the rollback leaves everything as it was).
        std::vector<std::string> texts(writes.size());
        for (size_t i = 0; i < writes.size(); ++i) {
            const StoreWrite& w = writes[i];
            writePaths.push_back(ParsePath(w.path));
            if (w.kind == StoreWrite::Kind::Replace)
                texts[i] = SerializeFields(w.fields, w.path);
            else if (w.kind != StoreWrite::Kind::Delete)
                CheckFields(w.fields, w.path);
        }

        WriteTransaction tx(m);
        for (size_t i = 0; i < reads.size(); ++i) {
            const int64_t now = ReadVersion(m, readPaths[i], reads[i].path);
            // Checked under the write lock, so nobody can write between this test and the commit.
            // A document read at version 7 and now at 9 aborts everything; one that has been
            // deleted shows as 0 and aborts too.
            if (now != reads[i].version)
                Throw(BackendErrorCode::Aborted, reads[i].path + " changed since it was read (version " +
                                                     std::to_string(reads[i].version) + ", now " +
                                                     std::to_string(now) + ")");
        }
        int64_t version = 0;
        {
            Statement last(m, kLastVersion);
            if (!last.Step("cannot read the version sequence"))
                Throw(BackendErrorCode::Internal, path_ + " is damaged: the version sequence is missing");
            version = last.Int(0);
        }
        // A commit of reads only confirms them and returns the current number without using up a
        // new one.
        if (writes.empty()) {
            tx.Commit();
            return version;
        }
        // One number for the whole commit: with the sequence at 41, three writes all become
        // version 42.
        ++version;
        // The document as this commit leaves it, cached once the commit has landed.
        CachedDocument written;
        for (size_t i = 0; i < writes.size(); ++i) {
            StoreWrite& w = writes[i];
            const DocPath& p = writePaths[i];
            // (A merge or update takes the cached fields over below.)
            if (w.kind == StoreWrite::Kind::Replace || w.kind == StoreWrite::Kind::Delete)
                m.cache.Drop(w.path);
            // A later write to the same path in this commit makes the earlier result stale. Both
            // carry the same version number, so the version test in ReadDocument could not tell
            // them apart.
            if (written.path == w.path) written.valid = false;
            if (w.kind == StoreWrite::Kind::Delete) {
                Statement s(m, kDeleteDoc);
                s.Bind(1, p.collection).Bind(2, p.id).Step("cannot delete " + w.path);
                continue;
            }
            std::string text;
            if (w.kind == StoreWrite::Kind::Replace) {
                text = std::move(texts[i]);
            } else {
                // Runs under the lock and sees the earlier writes of this commit, so two merges of
                // one path build on each other. A merge goes on with a missing document; an update
                // may not.
                StoredDocument doc = ReadDocument(m, p, w.path, true);
                if (!doc.exists && w.kind == StoreWrite::Kind::Update)
                    Throw(BackendErrorCode::NotFound, w.path + " does not exist");
                if (w.kind == StoreWrite::Kind::Merge) {
                    MergeInto(doc.fields, w.fields);
                } else {
                    // An update replaces whole top-level fields: {"a":{"y":2}} on {"a":{"x":1}}
                    // leaves {"a":{"y":2}}, where a merge would keep "x". Keys are taken
                    // literally, so "a.b" is a field of that name. The swap saves a copy and
                    // leaves the old value in the write.
                    for (auto it = w.fields.begin(); it != w.fields.end(); ++it)
                        std::swap(doc.fields[it.key()], *it);
                }
                text = SerializeFields(doc.fields, w.path);
                Normalize(doc.fields); // as a read of the text would give it back
                written = {true, w.path, version, std::move(doc.fields)};
            }
            Statement s(m, kUpsertDoc);
            s.Bind(1, p.collection)
                .Bind(2, p.id)
                .Bind(3, text)
                .Bind(4, version)
                .Step("cannot write " + w.path);
        }
        {
            // Stored in the same transaction as the documents, so the sequence can never lag
            // behind a version that is in use.
            Statement s(m, kSetLastVersion);
            s.Bind(1, version).Step("cannot advance the version sequence");
        }
        tx.Commit();
        // Not before the commit: a rollback frees the version number for the next writer, and a
        // document cached under it could later pass for the one actually stored.
        if (written.valid) m.cache.Keep(std::move(written));
        return version;
    });
}

BackendResult<int64_t> EmbeddedStore::Version(const std::string& path) const {
    return Guarded<int64_t>(status_, isOpen(), [&] { return ReadVersion(*impl_, ParsePath(path), path); });
}

// Answers from memory without a query, so another process may have written since; compare with
// Version before relying on it. No value means "not cached", which says nothing about whether the
// document exists.
std::optional<StoredDocument> EmbeddedStore::Kept(const std::string& path) const {
    if (!isOpen()) return std::nullopt;
    const CachedDocument* c = impl_->cache.Find(path);
    if (!c || !c->valid) return std::nullopt;
    return StoredDocument{true, c->fields, c->version};
}

// The device's account beside the account file, so that losing either one loses nothing. Its own
// table, made on first use: older builds of schema version 1 open the file as before.
const char* const kCreateAccountTable =
    "CREATE TABLE IF NOT EXISTS device_account (slot INTEGER PRIMARY KEY CHECK (slot = 1), "
    "user_id TEXT NOT NULL)";

BackendResult<std::string> EmbeddedStore::KeptAccount() const {
    return Guarded<std::string>(status_, isOpen(), [&] {
        // Looks for the table first, because selecting from a missing one is an error, and a store
        // that never kept an account has none. An empty string means no account in either case.
        if (impl_
                ->QueryTexts("SELECT name FROM sqlite_master WHERE name = 'device_account'",
                             "cannot read the kept account")
                .empty())
            return std::string();
        auto rows = impl_->QueryTexts("SELECT user_id FROM device_account WHERE slot = 1",
                                      "cannot read the kept account");
        return rows.empty() ? std::string() : rows.front();
    });
}

BackendResult<bool> EmbeddedStore::KeepAccount(const std::string& userId) {
    return Guarded<bool>(status_, isOpen(), [&] {
        // An empty id is refused because KeptAccount uses the empty string to say there is none.
        if (userId.empty() || !IsCleanText(userId))
            Throw(BackendErrorCode::InvalidArgument,
                  "an account id is non-empty text without control characters");
        WriteTransaction tx(*impl_);
        impl_->Exec(kCreateAccountTable, "cannot keep the account");
        // Prepared for this one call and not kept with the others, since its table may not have
        // existed until just now. Slot 1 is the only one the table allows, so a new id replaces
        // the old.
        sqlite3_stmt* st = nullptr;
        int rc = sqlite3_prepare_v2(impl_->db,
                                    "INSERT OR REPLACE INTO device_account (slot, user_id) VALUES (1, ?1)",
                                    -1, &st, nullptr);
        if (rc != SQLITE_OK) impl_->Fail(rc, "cannot keep the account");
        sqlite3_bind_text(st, 1, userId.data(), static_cast<int>(userId.size()), SQLITE_TRANSIENT);
        rc = sqlite3_step(st);
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) impl_->Fail(rc, "cannot keep the account");
        tx.Commit();
        return true;
    });
}

BackendResult<int64_t> EmbeddedStore::AppendEvent(const std::string& stream, const nlohmann::json& data) {
    return Guarded<int64_t>(status_, isOpen(), [&] {
        CheckName(stream, "stream");
        // Made into text before the lock is taken, so bad data fails without holding up other
        // writers.
        const std::string text = Serialize(data, "event for " + stream);
        WriteTransaction tx(*impl_);
        Statement s(*impl_, kInsertEvent);
        s.Bind(1, stream).Bind(2, text).Bind(3, NowMs()).Step("cannot append an event to " + stream);
        // Belongs to this connection's own insert, so events appended by other processes cannot
        // change it.
        const int64_t id = sqlite3_last_insert_rowid(impl_->db);
        tx.Commit();
        return id;
    });
}

// To page through a stream, pass the last id received as afterId: with ids 4, 9 and 12, afterId 4
// and limit 1 give 9. Gaps are normal, as all streams share one id sequence. One damaged event
// fails the whole call rather than being left out.
BackendResult<std::vector<StoredEvent>> EmbeddedStore::ListEvents(const std::string& stream, int64_t afterId,
                                                                  int limit) const {
    return Guarded<std::vector<StoredEvent>>(status_, isOpen(), [&] {
        CheckName(stream, "stream");
        Statement s(*impl_, kListEvents);
        s.Bind(1, stream).Bind(2, afterId).Bind(3, static_cast<int64_t>(limit));
        std::vector<StoredEvent> events;
        while (s.Step("cannot list the events of " + stream)) {
            StoredEvent e;
            e.id = s.Int(0);
            e.stream = stream;
            e.data = ParseStored<nlohmann::json>(s.Text(1), "event " + std::to_string(e.id));
            e.timeMs = s.Int(2);
            events.push_back(std::move(e));
        }
        return events;
    });
}

} // namespace engine
