#include "server/DocumentService.h"

#include <algorithm>
#include <map>
#include <set>

#include "backend/DocumentRules.h"
#include "server/ApiError.h"
#include "server/DocPath.h"

using engine::DocValue;

namespace {
const char* const kConfigPath = "Data/All Data";
const size_t kMostItems = 100;

enum class Kind { Replace, Merge, Update, Delete };

struct ReadItem {
    DocPath path;
    int64_t version = 0;
};
struct WriteItem {
    Kind kind = Kind::Replace;
    DocPath path;
    DocValue fields = DocValue::object();
};
struct State {
    bool exists = false;
    int64_t version = 0;
    std::string stored; // the fields as the database holds them, parsed only when a write needs them
    bool parsed = false;
    DocValue fields = DocValue::object();
    bool touched = false;
};

// Nested maps merge; anything else given replaces what was there. New fields go last.
void MergeInto(DocValue& target, const DocValue& patch) {
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        auto existing = target.find(it.key());
        if (existing != target.end() && existing->is_object() && it->is_object())
            MergeInto(*existing, *it);
        else
            target[it.key()] = *it;
    }
}

std::string ErrorBody(const char* code, const std::string& message) {
    return DocValue{{"error", code}, {"message", message}}.dump();
}

const char* const kFindCommit = "SELECT status, answer FROM commits WHERE user_id = $1 AND commit_id = $2";
const char* const kRememberRefusal =
    "INSERT INTO commits (user_id, commit_id, status, answer) VALUES ($1, $2, $3, $4) ON CONFLICT DO NOTHING";
const char* const kLockPath = "SELECT pg_advisory_xact_lock(hashtextextended($1, 0))";
const char* const kShareLockPath = "SELECT pg_advisory_xact_lock_shared(hashtextextended($1, 0))";
const char* const kReadDoc = "SELECT fields, version FROM documents WHERE collection = $1 AND doc_id = $2";
const char* const kLockDoc =
    "SELECT fields, version FROM documents WHERE collection = $1 AND doc_id = $2 FOR UPDATE";
const char* const kShareDoc =
    "SELECT fields, version FROM documents WHERE collection = $1 AND doc_id = $2 FOR SHARE";
const char* const kReadVersion = "SELECT version FROM documents WHERE collection = $1 AND doc_id = $2";
// The first document a commit writes draws the new version, the others take the same one.
const char* const kUpsertNew =
    "INSERT INTO documents (collection, doc_id, fields, version) VALUES ($1, $2, $3, "
    "nextval('doc_versions')) "
    "ON CONFLICT (collection, doc_id) DO UPDATE SET fields = EXCLUDED.fields, version = EXCLUDED.version "
    "RETURNING version";
const char* const kUpsertSame =
    "INSERT INTO documents (collection, doc_id, fields, version) VALUES ($1, $2, $3, "
    "currval('doc_versions')) "
    "ON CONFLICT (collection, doc_id) DO UPDATE SET fields = EXCLUDED.fields, version = EXCLUDED.version";
const char* const kDeleteDoc = "DELETE FROM documents WHERE collection = $1 AND doc_id = $2";
const char* const kNextVersion = "SELECT nextval('doc_versions')";
const char* const kLastVersion = "SELECT CASE WHEN is_called THEN last_value ELSE 0 END FROM doc_versions";
// The answer as the reply writes it, {"version":N}, made in the same flight as the writes.
const char* const kRememberDone = "INSERT INTO commits (user_id, commit_id, status, answer) "
                                  "VALUES ($1, $2, 200, '{\"version\":' || currval('doc_versions') || '}') "
                                  "RETURNING answer";

using boost::asio::awaitable;

// One statement on a borrowed connection.
awaitable<PgResult> One(PgConnection& c, const PgStatement& statement) {
    const std::vector<PgStatement> flight{statement};
    std::vector<PgResult> rows = co_await c.Send(flight);
    co_return std::move(rows[0]);
}

std::string Conflict(const ReadItem& r, int64_t now) {
    return r.path.full() + " changed since it was read (version " + std::to_string(r.version) + ", now " +
           std::to_string(now) + ")";
}

awaitable<std::optional<Reply>> Remembered(PgConnection& c, const std::string& owner, const std::string& id) {
    const PgStatement find{kFindCommit, {owner, id}};
    PgResult r = co_await One(c, find);
    if (!r.rows()) co_return std::nullopt;
    co_return Reply{static_cast<int>(r.int64(0, 0)), r.text(0, 1)};
}

// Rolls back and answers the refusal, remembered under the commit id: the same id always gets the
// same answer (the first one, if the same commit got there first).
awaitable<Reply> Refuse(PgConnection& c, const std::string& owner, const std::optional<std::string>& commitId,
                        int status, const char* code, const std::string& message) {
    const std::vector<PgStatement> rollback{{"ROLLBACK", {}}};
    co_await c.Send(rollback);
    Reply reply{status, ErrorBody(code, message)};
    if (!commitId) co_return reply;
    const PgStatement remember{kRememberRefusal, {owner, *commitId, std::to_string(status), reply.body}};
    co_await One(c, remember);
    std::optional<Reply> before = co_await Remembered(c, owner, *commitId);
    co_return before.value_or(reply);
}

// What the database answers for one commit, inside one transaction. Refusals that depend on the
// stored data are remembered under the commit id too: the same id always gets the same answer.
// The id is looked up only when the commit is refused or its record is already there: a commit
// sent again either fails its read's version (its first run moved it) or meets its own record.
// A failure part-way leaves the transaction open: the connection's lease rolls it back.
awaitable<Reply> ApplyCommit(PgConnection& c, const std::string& owner,
                             const std::optional<std::string>& commitId, const std::vector<ReadItem>& reads,
                             const std::vector<WriteItem>& writes) {
    // Every path this commit touches is locked, in one order, before anything is decided: a stored
    // document by its row, one that does not exist yet by an advisory lock on its path (then read
    // again: a commit that held it may have created it), so two commits creating it take turns.
    // Paths only read are locked shared. The common case, every document there, is one flight.
    std::map<std::string, DocPath> paths;
    for (const auto& r : reads)
        paths.emplace(r.path.full(), r.path);
    std::set<std::string> written;
    for (const auto& w : writes) {
        paths.emplace(w.path.full(), w.path);
        written.insert(w.path.full());
    }
    auto lockRow = [&](const std::string& full, const DocPath& p) {
        return PgStatement{written.count(full) ? kLockDoc : kShareDoc, {p.collection, p.document}};
    };
    std::vector<PgStatement> flight{{"BEGIN", {}}};
    for (const auto& [full, p] : paths)
        flight.push_back(lockRow(full, p));
    std::vector<PgResult> rows = co_await c.Send(flight);
    bool missing = false;
    for (size_t i = 1; i < rows.size(); ++i)
        missing = missing || !rows[i].rows();
    if (missing) {
        // Advisory locks after row locks of later paths could close a circle with another commit:
        // start again and take them one by one, in order.
        const std::vector<PgStatement> restart{{"ROLLBACK", {}}, {"BEGIN", {}}};
        co_await c.Send(restart);
        std::vector<PgResult> again;
        for (const auto& [full, p] : paths) {
            const PgStatement lock = lockRow(full, p);
            PgResult r = co_await One(c, lock);
            if (r.rows()) {
                again.push_back(std::move(r));
                continue;
            }
            const PgStatement pathLock{written.count(full) ? kLockPath : kShareLockPath, {full}};
            co_await One(c, pathLock);
            PgResult now = co_await One(c, lock);
            again.push_back(std::move(now));
        }
        rows = std::move(again);
    }
    std::map<std::string, State> states;
    size_t at = missing ? 0 : 1; // past the BEGIN
    for (const auto& entry : paths) {
        const PgResult& r = rows[at++];
        State& s = states[entry.first];
        if (r.rows()) {
            s.exists = true;
            s.stored = r.text(0, 0);
            s.version = r.int64(0, 1);
        }
    }

    for (const auto& r : reads) {
        const int64_t now = states[r.path.full()].version;
        if (now != r.version) {
            const std::string why = Conflict(r, now);
            Reply reply = co_await Refuse(c, owner, commitId, 409, "Aborted", why);
            co_return reply;
        }
    }
    if (writes.empty()) {
        const std::vector<PgStatement> last{{kLastVersion, {}}, {"COMMIT", {}}};
        std::vector<PgResult> done = co_await c.Send(last);
        co_return Reply{200, DocValue{{"version", done[0].int64(0, 0)}}.dump()};
    }

    for (const auto& w : writes) {
        State& s = states[w.path.full()];
        if (!s.parsed && (w.kind == Kind::Merge || w.kind == Kind::Update)) {
            if (s.exists) s.fields = DocValue::parse(s.stored);
        }
        s.parsed = true;
        s.touched = true;
        switch (w.kind) {
        case Kind::Delete:
            s.exists = false;
            s.fields = DocValue::object();
            break;
        case Kind::Replace:
            s.exists = true;
            s.fields = w.fields;
            break;
        case Kind::Merge:
            s.exists = true;
            MergeInto(s.fields, w.fields);
            break;
        case Kind::Update:
            if (!s.exists) {
                const std::string why = w.path.full() + " does not exist";
                Reply reply = co_await Refuse(c, owner, commitId, 404, "NotFound", why);
                co_return reply;
            }
            for (auto it = w.fields.begin(); it != w.fields.end(); ++it)
                s.fields[it.key()] = *it;
            break;
        }
    }
    // Each document as it would stand is checked with the game's own rules.
    std::string problem;
    for (const auto& [path, s] : states) {
        if (!s.touched || !s.exists) continue;
        if ((path.rfind("GameData/", 0) == 0 && !DocumentRules::ValidPlayer(s.fields, &problem)) ||
            (path == kConfigPath && !DocumentRules::ValidConfig(s.fields, &problem))) {
            const std::string why = path + ": " + problem;
            Reply reply = co_await Refuse(c, owner, commitId, 400, "InvalidArgument", why);
            co_return reply;
        }
    }

    // The writes, the commit's record and COMMIT: a second flight.
    flight.clear();
    for (const auto& [path, s] : states) {
        if (!s.touched || !s.exists) continue;
        const DocPath& p = paths.at(path);
        flight.push_back(
            {flight.empty() ? kUpsertNew : kUpsertSame, {p.collection, p.document, s.fields.dump()}});
    }
    const bool drawn = !flight.empty();
    for (const auto& [path, s] : states) {
        if (!s.touched || s.exists) continue;
        const DocPath& p = paths.at(path);
        flight.push_back({kDeleteDoc, {p.collection, p.document}});
    }
    const size_t versionAt = drawn ? 0 : flight.size();
    if (!drawn) flight.push_back({kNextVersion, {}});
    if (commitId) flight.push_back({kRememberDone, {owner, *commitId}});
    flight.push_back({"COMMIT", {}});
    std::vector<PgResult> done;
    bool firstThere = false;
    try {
        done = co_await c.Send(flight);
    } catch (const PgError& e) {
        // The same commit got there first (sent again, or twice at once): answer as it did.
        if (!e.uniqueViolation() || !commitId) throw;
        firstThere = true;
    }
    if (firstThere) {
        const std::vector<PgStatement> rollback{{"ROLLBACK", {}}};
        co_await c.Send(rollback);
        std::optional<Reply> before = co_await Remembered(c, owner, *commitId);
        if (!before) throw PgError("23505", "a commit's record vanished", false);
        co_return *before;
    }
    if (commitId) co_return Reply{200, done[done.size() - 2].text(0, 0)};
    co_return Reply{200, DocValue{{"version", done[versionAt].int64(0, 0)}}.dump()};
}

Kind KindOf(const DocValue& w, size_t i) {
    auto k = w.find("kind");
    if (k == w.end() || !k->is_string())
        throw ApiError::BadRequest("writes[" + std::to_string(i) + "] needs a \"kind\"");
    const std::string t = k->get<std::string>();
    if (t == "replace") return Kind::Replace;
    if (t == "merge") return Kind::Merge;
    if (t == "update") return Kind::Update;
    if (t == "delete") return Kind::Delete;
    throw ApiError::BadRequest("writes[" + std::to_string(i) +
                               "].kind must be replace, merge, update or delete");
}

DocPath PathOf(const DocValue& item, const std::string& where) {
    auto p = item.find("path");
    if (p == item.end() || !p->is_string()) throw ApiError::BadRequest(where + " needs a \"path\" text");
    return DocPath::Parse(p->get<std::string>());
}

bool PlayerMayRead(const DocPath& p, const std::string& player) {
    return p.full() == kConfigPath || (p.collection == "GameData" && p.document == player);
}
} // namespace

bool DocumentService::IsRequestId(const std::string& s) {
    if (s.size() < 16 || s.size() > 64) return false;
    for (char c : s)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '-'))
            return false;
    return true;
}

boost::asio::awaitable<Reply> DocumentService::Read(const std::string& collection,
                                                    const std::string& document, const std::string& player) {
    const DocPath p = DocPath::FromParts(collection, document);
    if (!player.empty() && !PlayerMayRead(p, player))
        throw ApiError::Forbidden("a player may read only its own GameData document and " +
                                  std::string(kConfigPath));
    PgPool& pool = db_.at(db_.shards.ForPath(p.collection, p.document));
    const PgStatement read{kReadDoc, {p.collection, p.document}};
    PgResult r = co_await Use(pool, read);
    std::string body = "{\"path\":" + DocValue(p.full()).dump();
    if (!r.rows()) {
        body += ",\"exists\":false,\"fields\":{},\"version\":0}";
    } else {
        body += ",\"exists\":true,\"fields\":";
        body += r.text(0, 0);
        body += ",\"version\":" + std::to_string(r.int64(0, 1)) + "}";
    }
    co_return Reply{200, std::move(body)};
}

boost::asio::awaitable<Reply> DocumentService::Commit(DocValue body, const std::string& player) {
    if (!body.is_object()) throw ApiError::BadRequest("the commit must be a JSON object");
    std::optional<std::string> commitId;
    if (auto id = body.find("commitId"); id != body.end() && !id->is_null()) {
        if (!id->is_string() || !IsRequestId(id->get<std::string>()))
            throw ApiError::BadRequest("commitId must be 16 to 64 characters of A-Z a-z 0-9 _ -");
        commitId = id->get<std::string>();
    } else if (!player.empty()) {
        throw ApiError::BadRequest("a commit needs a commitId");
    }
    std::vector<ReadItem> reads;
    std::vector<WriteItem> writes;
    auto list = [&](const char* key) -> DocValue& {
        static DocValue empty = DocValue::array();
        auto it = body.find(key);
        if (it == body.end() || it->is_null()) return empty;
        if (!it->is_array()) throw ApiError::BadRequest(std::string("\"") + key + "\" must be a list");
        if (it->size() > kMostItems)
            throw ApiError::BadRequest(std::string("\"") + key + "\" holds more than " +
                                       std::to_string(kMostItems));
        return *it;
    };
    const DocValue& readList = list("reads");
    for (size_t i = 0; i < readList.size(); ++i) {
        const DocValue& r = readList[i];
        const std::string where = "reads[" + std::to_string(i) + "]";
        if (!r.is_object()) throw ApiError::BadRequest(where + " must be an object");
        ReadItem item{PathOf(r, where), 0};
        auto v = r.find("version");
        if (v == r.end() || !v->is_number_integer())
            throw ApiError::BadRequest(where + " needs a whole \"version\"");
        item.version = v->get<int64_t>();
        reads.push_back(std::move(item));
    }
    DocValue& writeList = list("writes");
    for (size_t i = 0; i < writeList.size(); ++i) {
        DocValue& w = writeList[i];
        const std::string where = "writes[" + std::to_string(i) + "]";
        if (!w.is_object()) throw ApiError::BadRequest(where + " must be an object");
        WriteItem item{KindOf(w, i), PathOf(w, where), DocValue::object()};
        auto f = w.find("fields");
        if (item.kind != Kind::Delete || (f != w.end() && !f->is_null())) {
            if (f == w.end() || !f->is_object()) throw ApiError::BadRequest(where + ".fields must be a map");
            DocPath::CheckValues(*f, item.path.full());
            item.fields = std::move(*f);
        }
        writes.push_back(std::move(item));
    }

    // A player writes only its own document; the configuration is the operator's.
    if (!player.empty()) {
        for (const auto& w : writes)
            if (w.path.collection != "GameData" || w.path.document != player)
                throw ApiError::Forbidden(w.path.full() == kConfigPath
                                              ? std::string(kConfigPath) + " is read-only to players"
                                              : "a player may write only its own GameData document");
        for (const auto& r : reads)
            if (!PlayerMayRead(r.path, player))
                throw ApiError::Forbidden("a player may read only its own GameData document and " +
                                          std::string(kConfigPath));
    }

    // The commit runs on the database of what it writes; one commit cannot span two databases.
    std::set<int> targets;
    for (const auto& w : writes)
        targets.insert(db_.shards.ForPath(w.path.collection, w.path.document));
    if (targets.size() > 1)
        throw ApiError::BadRequest("the writes of one commit must live on one database: these paths are on " +
                                   std::to_string(targets.size()));
    const int target = !targets.empty() ? *targets.begin() : player.empty() ? 0 : db_.shards.ForUser(player);

    // Reads of documents on another database (the configuration, for a player's commit) are checked
    // there first: players cannot write those, so only an operator's change can slip in between.
    std::map<int, std::vector<ReadItem>> elsewhere;
    std::vector<ReadItem> here;
    for (auto& r : reads) {
        const int at = db_.shards.ForPath(r.path.collection, r.path.document);
        (at == target ? here : elsewhere[at]).push_back(r);
    }
    for (const auto& entry : elsewhere) {
        const int at = entry.first;
        for (const auto& r : entry.second) {
            const PgStatement version{kReadVersion, {r.path.collection, r.path.document}};
            PgResult row = co_await Use(db_.at(at), version);
            const int64_t now = row.rows() ? row.int64(0, 0) : 0;
            if (now != r.version) co_return Reply{409, ErrorBody("Aborted", Conflict(r, now))};
        }
    }

    const std::string owner = player.empty() ? "operator" : player;
    PgPool::Lease c = co_await db_.at(target).Borrow();
    Reply reply = co_await ApplyCommit(*c, owner, commitId, here, writes);
    co_return reply;
}

boost::asio::awaitable<Reply> DocumentService::List(const std::string& collection) {
    if (!DocPath::IsName(collection, 256))
        throw ApiError::BadRequest("\"" + collection + "\" is not a collection name");
    std::vector<std::string> ids;
    for (auto& pool : db_.pools) {
        const PgStatement list{"SELECT doc_id FROM documents WHERE collection = $1", {collection}};
        PgResult r = co_await Use(*pool, list);
        for (int i = 0; i < r.rows(); ++i)
            ids.push_back(r.text(i, 0));
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    Reply reply{200, DocValue{{"ids", ids}}.dump()};
    co_return reply;
}
