/*
 * Runs the operator's admin commands: it turns the argument list into a Context and a row of the
 * kCommands table, then calls that row's handler, whose return value is the exit code. Handlers
 * reach their documents through WithStore, which hides behind OperatorStore whether the store is
 * the data path's own or a service's. Writes meet in Replace, which copies the old document into
 * the history before it commits; new content has to pass CheckFor before that. Results go to out
 * as JSON and messages to err, so the output can be piped on even when a warning is given.
 */
#include "app/AdminCommands.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <filesystem>
#include <functional>
#include <ostream>

#include "app/DefaultConfig.h"
#include "backend/DocumentRules.h"
#include "platform/io/Application.h"
#include "platform/io/AtomicFile.h"
#include "providers/backend/EmbeddedBackend.h"
#include "providers/backend/EmbeddedStore.h"
#include "providers/backend/NetworkBackend.h"
#include "providers/backend/OperatorStore.h"
#include "services/AntiTamperGuard.h"

using engine::DocValue;
using engine::EmbeddedStore;
using engine::OperatorStore;

namespace app {

namespace {
// CheckFor picks the configuration rules by an exact match with this path and the player rules by
// the kPlayers prefix. Replace spells the player prefix out as a literal, so a change to kPlayers
// has to be made there too.
const char* const kConfigPath = "Data/All Data";
const char* const kPlayers = "GameData";
// The documents the commands replaced or deleted, in the store's event log.
const char* const kHistory = "admin-history";

using Json = nlohmann::ordered_json;
using Operands = std::vector<std::string>;

// The create and force flags stay false until Run has matched a command that takes them, so a
// handler can rely on them without checking again.
struct Options {
    bool help = false;
    bool create = false;
    bool force = false;
    std::string server;      // --server: the service's operator endpoints instead of the data path's store
    std::string operatorKey; // read from --operator-key FILE
};

// Made once per Run and passed to the handlers by reference. The streams are held by reference, so
// they must outlive it.
struct Context {
    std::string dataPath;
    std::ostream& out;
    std::ostream& err;
    Options opts;

    // Returns the code it is given, so a handler can report and leave in one statement. The
    // default 1 is for an operation that failed; callers pass 2 when the operator's words or file
    // are at fault.
    int Fail(const std::string& what, int code = 1) {
        err << "pinata admin: " << what << "\n";
        return code;
    }
    void Warn(const std::string& what) { err << "pinata admin: warning: " << what << "\n"; }
    int Print(const Json& j) {
        out << j.dump(2) << "\n";
        return 0;
    }
    bool remote() const { return !opts.server.empty(); }
    // With --server this is the URL, fit for messages and for the remote store but not for file
    // calls; StoreExists therefore leaves before it touches the file system.
    std::string StorePath() const { return remote() ? opts.server : EmbeddedStore::DefaultPath(dataPath); }
    bool StoreExists() const {
        if (remote()) return true;
        // The error_code overload does not throw. A query that fails returns false and so counts
        // as a store that does not exist.
        std::error_code ec;
        return std::filesystem::exists(StorePath(), ec);
    }
    std::string NoStore() const {
        return "the store " + StorePath() + " does not exist yet (the game has not run on this data path)";
    }
};

// Reads and parses an operator's JSON file, naming what is wrong with it.
bool ReadJsonFile(const std::string& path, DocValue& doc, std::string* problem) {
    std::string text, why;
    switch (engine::AtomicFile::Read(path, text, &why)) {
    case engine::AtomicFile::ReadStatus::Ok:
        break;
    case engine::AtomicFile::ReadStatus::Missing:
        *problem = "cannot read " + path + ": it does not exist";
        return false;
    case engine::AtomicFile::ReadStatus::Failed:
        *problem = "cannot read " + why;
        return false;
    }
    // ParseJson knows only the text, so the file's name is put in front of its reason here.
    if (!AdminCommands::ParseJson(text, doc, problem)) {
        *problem = path + ": " + *problem;
        return false;
    }
    return true;
}

// The account this data path keeps for the store the commands work on.
std::string KeptUserId(const Context& c) {
    // The service and the embedded store each have their own kept account, and the choice must
    // match the store that WithStore will open. An empty result means nobody is signed in; the
    // callers test for that.
    if (c.remote()) {
        auto account = engine::NetworkBackend::ReadKeptAccount(c.dataPath);
        return account ? account->userId : std::string();
    }
    auto user = engine::EmbeddedBackend::ReadKeptAccount(c.dataPath);
    return user ? user->userId : std::string();
}

// Opens the store; without `create` a missing one is reported, never made.
template <class Fn> int WithStore(Context& c, bool create, Fn&& fn) {
    if (c.remote()) {
        engine::RemoteOperatorStore remote(c.opts.server, c.opts.operatorKey);
        // The store lives only as long as this call, so fn must finish its work inside it and keep
        // no reference. What fn returns becomes the exit code.
        return fn(static_cast<OperatorStore&>(remote));
    }
    // Tested before the store object is built, so a command that only reads or deletes leaves no
    // new store behind on a fresh data path.
    if (!create && !c.StoreExists()) return c.Fail(c.NoStore());
    engine::EmbeddedStoreOptions opts;
    opts.create = create;
    EmbeddedStore store(c.StorePath(), opts);
    if (!store.status().available())
        return c.Fail("store " + store.path() + ": " + store.status().ToString());
    engine::EmbeddedOperatorStore local(store);
    return fn(static_cast<OperatorStore&>(local));
}

std::string PlayerPath(const std::string& id) {
    return std::string(kPlayers) + "/" + id;
}

// Milliseconds are cut to whole seconds: 1500 gives 1970-01-01T00:00:01Z. A four-digit year makes
// 20 characters and a terminator, well within the buffer.
std::string UtcTime(int64_t ms) {
    const std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// A document is checked by the rules of the place it goes to.
bool CheckFor(Context& c, const std::string& path, const DocValue& doc, const std::string& source,
              int* failed) {
    std::string problem;
    bool ok = false;
    // The destination alone decides the rules, so a history entry with any other path is refused
    // on restore as well. Searching backwards from position 0 is a starts-with test: GameData/abc
    // matches, GameData without the slash does not.
    if (path == kConfigPath)
        ok = DocumentRules::ValidConfig(doc, &problem);
    else if (path.rfind(std::string(kPlayers) + "/", 0) == 0)
        ok = DocumentRules::ValidPlayer(doc, &problem);
    else
        problem = "the commands write only the configuration and players' records, not " + path;
    if (!ok) {
        *failed = c.Fail(source + ": " + problem + "; nothing was written", 2);
        return false;
    }
    // A player's record is done here; the version check below concerns only the configuration.
    if (path != kConfigPath) return true;
    // Above the running build, every player of this build would see only the update screen.
    const int32_t minimal = DocumentRules::ReadSettings(doc).Required_Minimal_Game_Version;
    const int build = engine::Application::buildNumber();
    // An equal version passes. On build 12 a document asking for 12 is written, while one asking
    // for 13 is refused unless --force turns the refusal into a warning.
    if (minimal > build) {
        const std::string what = "\"Required_Minimal_Game_Version\" is " + std::to_string(minimal) +
                                 ", above this build (" + std::to_string(build) +
                                 "): players of this build could only update";
        if (!c.opts.force) {
            *failed =
                c.Fail(source + ": " + what + "; give --force to write it anyway; nothing was written", 2);
            return false;
        }
        c.Warn(what);
    }
    return true;
}

// Whether the target must already be there. SetFromFile applies it to the store and Replace to the
// document.
enum class Need { Any, Existing };

// Keeps the document about to be replaced or deleted in the history, then writes, provided the
// document has not changed since it was read (the running game may be writing it).
int Replace(Context& c, OperatorStore& store, const std::string& path, const DocValue* fields,
            const std::string& action, Need need) {
    // The version read here is used again as the condition of the commit below. A missing document
    // is not an error of Get, which is why exists is tested separately.
    auto cur = store.Get(path);
    if (!cur.ok()) return c.Fail(cur.error->ToString());
    // Null fields mean a deletion, where advice to give --create would make no sense.
    if (!cur.value.exists && need == Need::Existing) {
        if (fields) return c.Fail("no document " + path + "; give --create to make it; nothing was written");
        return c.Fail("no document " + path);
    }
    Json result = Json::object();
    // A document that is being created has no earlier content, so it adds no history entry and the
    // printed result has no history field.
    if (cur.value.exists) {
        // Kept as text: the history keeps the document's field order.
        auto kept = store.AppendEvent(kHistory, {{"action", action},
                                                 {"path", path},
                                                 {"version", cur.value.version},
                                                 {"document", cur.value.fields.dump()}});
        // The copy has to be in the history before the commit; if it cannot be kept, stopping here
        // prevents a change that could not be undone.
        if (!kept.ok())
            return c.Fail("cannot keep " + path + " in the history (" + kept.error->ToString() +
                          "); nothing was written");
        result["kept"] = kept.value;
    }
    engine::StoreWrite w;
    w.kind = fields ? engine::StoreWrite::Kind::Replace : engine::StoreWrite::Kind::Delete;
    w.path = path;
    if (fields) w.fields = *fields;
    // An operator's edit of a player is legitimate: written without the game's seal, which the
    // anti-tamper guard takes as an edit it cannot judge, like a record from before the seal.
    if (fields && path.rfind("GameData/", 0) == 0) w.fields.erase(AntiTamperGuard::kSealField);
    // The version must be the one from the read at the top, not a fresh one. Otherwise a write
    // made in between would be replaced although the history holds only the content before it.
    auto r = store.Commit({engine::StoreRead{path, cur.value.version}}, {w});
    if (!r.ok()) return c.Fail(r.error->ToString() + "; nothing was written");
    // The JSON type keeps insertion order, so the path is printed first, then the version, then
    // the history entry.
    Json out = Json::object();
    out[fields ? "written" : "deleted"] = path;
    if (fields) out["version"] = r.value;
    if (result.contains("kept")) out["history"] = result["kept"];
    return c.Print(out);
}

int ConfigShow(Context& c, const Operands&) {
    // Handled ahead of WithStore, which would report the missing store as a failure. With --server
    // StoreExists is true, so the built-in text never stands in for a service's configuration.
    if (!c.StoreExists()) {
        c.Warn(c.NoStore() + "; this is the built-in configuration a new store starts with");
        return c.Print(Json::parse(DefaultConfigText()));
    }
    return WithStore(c, false, [&](OperatorStore& store) {
        auto r = store.Get(kConfigPath);
        if (!r.ok()) return c.Fail(r.error->ToString());
        if (!r.value.exists) return c.Fail("no document " + std::string(kConfigPath));
        return c.Print(r.value.fields);
    });
}

int SetFromFile(Context& c, const std::string& path, const std::string& file, const std::string& action,
                Need need) {
    DocValue doc;
    std::string problem;
    // The file is read and checked before the store is opened, so a bad file cannot cause a new
    // store to be made.
    if (!ReadJsonFile(file, doc, &problem)) return c.Fail(problem + "; nothing was written", 2);
    int failed = 0;
    if (!CheckFor(c, path, doc, file, &failed)) return failed;
    // WithStore is told to create below, so this test is what keeps a player set without --create
    // from leaving an empty store behind.
    if (need == Need::Existing && !c.StoreExists())
        return c.Fail(c.NoStore() + "; give --create to make " + path + "; nothing was written");
    return WithStore(c, true,
                     [&](OperatorStore& store) { return Replace(c, store, path, &doc, action, need); });
}

// Any lets the configuration be set before the game has first run, which creates the store.
// Indexing the operands is sound here and in the other handlers because Run has checked their
// number against the table.
int ConfigSet(Context& c, const Operands& a) {
    return SetFromFile(c, kConfigPath, a[0], "config set", Need::Any);
}

int PlayerList(Context& c, const Operands&) {
    return WithStore(c, false, [&](OperatorStore& store) {
        auto ids = store.List(kPlayers);
        if (!ids.ok()) return c.Fail(ids.error->ToString());
        Json list = Json::array();
        for (const auto& id : ids.value) {
            auto r = store.Get(PlayerPath(id));
            if (!r.ok()) return c.Fail(r.error->ToString());
            Json row = {{"id", id}};
            // A key the record lacks is printed as null, so the rows share the same four keys.
            for (const char* k : {"LengthLevel", "SizeLevel", "TotalCurrency"})
                row[k] = r.value.fields.contains(k) ? r.value.fields[k] : Json();
            list.push_back(row);
        }
        return c.Print(list);
    });
}

int PlayerShow(Context& c, const Operands& a) {
    const std::string id = a.empty() ? KeptUserId(c) : a[0];
    if (id.empty()) return c.Fail("no user is signed in on this data path; give an ID", 2);
    return WithStore(c, false, [&](OperatorStore& store) {
        auto r = store.Get(PlayerPath(id));
        if (!r.ok()) return c.Fail(r.error->ToString());
        if (!r.value.exists) return c.Fail("no document " + PlayerPath(id));
        return c.Print(r.value.fields);
    });
}

// Giving --create lifts both existence tests, the one on the store and the one on the document.
int PlayerSet(Context& c, const Operands& a) {
    return SetFromFile(c, PlayerPath(a[0]), a[1], "player set", c.opts.create ? Need::Any : Need::Existing);
}

// No CheckFor is needed, since nothing new is written; the null document tells Replace to delete.
int PlayerDelete(Context& c, const Operands& a) {
    return WithStore(c, false, [&](OperatorStore& store) {
        return Replace(c, store, PlayerPath(a[0]), nullptr, "player delete", Need::Existing);
    });
}

// Shared by the list and show commands. The document is left out so that a listing stays short;
// HistoryShow adds it at the end of the row.
Json HistoryRow(const engine::StoredEvent& e) {
    return {{"id", e.id},
            {"time", UtcTime(e.timeMs)},
            {"action", e.data.value("action", "")},
            {"path", e.data.value("path", "")}};
}

// The history entry N, or a failure naming why there is none.
int WithEntry(Context& c, OperatorStore& store, const std::string& word,
              const std::function<int(const engine::StoredEvent&, const DocValue&)>& fn) {
    int64_t n = 0;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), n);
    // The whole word must be a positive number: 12x stops before the end, 0 and -3 fall below 1,
    // and a value too large for 64 bits sets the error code.
    if (ec != std::errc() || end != word.data() + word.size() || n < 1)
        return c.Fail("\"" + word + "\" is not a history entry number (see history list)", 2);
    // Asks for a single entry past n - 1. That may be a later one when n is not in the history:
    // for 5, an answer with id 8 means there is no entry 5, hence the comparison below.
    auto r = store.ListEvents(kHistory, n - 1, 1);
    if (!r.ok()) return c.Fail(r.error->ToString());
    if (r.value.empty() || r.value.front().id != n) return c.Fail("no history entry " + word);
    const engine::StoredEvent& e = r.value.front();
    // The document was kept as text. With exceptions off, unreadable text gives a discarded value,
    // which fails the object test just as a missing key does.
    const DocValue doc = DocValue::parse(e.data.value("document", ""), nullptr, false);
    if (!doc.is_object()) return c.Fail("history entry " + word + " holds no document");
    return fn(e, doc);
}

int HistoryList(Context& c, const Operands&) {
    return WithStore(c, false, [&](OperatorStore& store) {
        auto r = store.ListEvents(kHistory);
        if (!r.ok()) return c.Fail(r.error->ToString());
        Json list = Json::array();
        for (const auto& e : r.value)
            list.push_back(HistoryRow(e));
        return c.Print(list);
    });
}

int HistoryShow(Context& c, const Operands& a) {
    return WithStore(c, false, [&](OperatorStore& store) {
        return WithEntry(c, store, a[0], [&](const engine::StoredEvent& e, const DocValue& doc) {
            Json row = HistoryRow(e);
            row["document"] = doc;
            return c.Print(row);
        });
    });
}

// The path comes from the entry, and the old document must pass the present rules again. Any
// allows a deleted document to come back. The content it replaces goes into the history too, so a
// restore can itself be undone.
int HistoryRestore(Context& c, const Operands& a) {
    return WithStore(c, false, [&](OperatorStore& store) {
        return WithEntry(c, store, a[0], [&](const engine::StoredEvent& e, const DocValue& doc) {
            const std::string path = e.data.value("path", "");
            int failed = 0;
            if (!CheckFor(c, path, doc, "history entry " + a[0], &failed)) return failed;
            return Replace(c, store, path, &doc, "history restore " + a[0], Need::Any);
        });
    });
}

// Reads only the kept account and never opens the store, so it works before a store exists.
int WhoAmI(Context& c, const Operands&) {
    const std::string id = KeptUserId(c);
    if (id.empty()) return c.Fail("no user is signed in on this data path");
    return c.Print({{"userId", id}});
}

int Events(Context& c, const Operands&) {
    return WithStore(c, false, [&](OperatorStore& store) {
        // Events sent, ad impressions and attribution data answered, in the order they were kept.
        std::vector<std::pair<engine::StoredEvent, const char*>> all;
        for (auto [stream, kind] :
             {std::pair{"attribution", "event"}, std::pair{"attribution_impression", "impression"},
              std::pair{"attribution_data", "attribution_data"}}) {
            auto r = store.ListEvents(stream);
            if (!r.ok()) return c.Fail(r.error->ToString());
            for (auto& e : r.value)
                all.emplace_back(std::move(e), kind);
        }
        // The streams were read one after another, so the list is in blocks until the ids put it
        // into one sequence.
        std::sort(all.begin(), all.end(),
                  [](const auto& a, const auto& b) { return a.first.id < b.first.id; });
        Json list = Json::array();
        for (auto& [e, kind] : all) {
            // The round trip through text turns the value into the ordered type, so kind comes
            // last. Only objects get it, since indexing an array or a number by key would throw.
            Json entry = Json::parse(e.data.dump());
            if (entry.is_object()) entry["kind"] = kind;
            list.push_back(std::move(entry));
        }
        return c.Print(list);
    });
}

struct Command {
    const char* group; // the first word
    const char* name;  // the second word; empty for one-word commands
    const char* operands;
    // Counts the words after the command's own one or two. Run enforces the range, and the
    // handlers depend on it.
    size_t minOperands, maxOperands;
    const char* option; // the one option it takes, or empty
    const char* help;
    int (*run)(Context&, const Operands&);
};

// Run takes the first row that fits, and a row with an empty name fits whatever word follows, so a
// one-word command must be the only row of its group. The usage text lists the rows in this order.
const Command kCommands[] = {
    {"config", "show", "", 0, 0, "", "the remote configuration (the built-in one before the game has run)",
     ConfigShow},
    {"config", "set", "FILE", 1, 1, "--force",
     "replace it with the JSON object in FILE (--force: even above this build's version)", ConfigSet},
    {"player", "list", "", 0, 0, "", "every player's id, levels and currency", PlayerList},
    {"player", "show", "[ID]", 0, 1, "", "a player's record (default: the signed-in user)", PlayerShow},
    {"player", "set", "ID FILE", 2, 2, "--create", "replace a player's record (--create: a new player)",
     PlayerSet},
    {"player", "delete", "ID", 1, 1, "", "delete a player's record", PlayerDelete},
    {"history", "list", "", 0, 0, "", "the documents replaced or deleted, newest last", HistoryList},
    {"history", "show", "N", 1, 1, "", "history entry N with its document", HistoryShow},
    {"history", "restore", "N", 1, 1, "--force", "write entry N's document back (the current one is kept)",
     HistoryRestore},
    {"whoami", "", "", 0, 0, "", "the user signed in on this data path", WhoAmI},
    {"events", "", "", 0, 0, "",
     "the attribution events sent, ad impressions and attribution data, oldest first", Events},
};

// Empty parts are skipped: player set gives "player set ID FILE [--create]", whoami just "whoami".
std::string Synopsis(const Command& cmd) {
    std::string s = cmd.group;
    for (const char* part : {cmd.name, cmd.operands})
        if (*part) s += std::string(" ") + part;
    if (*cmd.option) s += std::string(" [") + cmd.option + "]";
    return s;
}
} // namespace

bool AdminCommands::ParseJson(const std::string& text, DocValue& doc, std::string* problem) {
    // Brackets outside texts give the depth; a deeper document is refused before the parser (and
    // everything after it that walks the document) could run out of stack.
    int depth = 0;
    // The escape flag covers one character after a backslash, so an escaped quote does not end the
    // text and a bracket behind it is still not counted.
    bool inText = false, escaped = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (inText) {
            if (escaped)
                escaped = false;
            else if (ch == '\\')
                escaped = true;
            else if (ch == '"')
                inText = false;
        } else if (ch == '"') {
            inText = true;
        } else if (ch == '[' || ch == '{') {
            // Counted before the comparison: with a limit of 64, the 64th open bracket passes and
            // the 65th is refused.
            if (++depth > kMaxJsonDepth) {
                *problem = "the JSON nests deeper than " + std::to_string(kMaxJsonDepth) +
                           " levels (at byte " + std::to_string(i) + ")";
                return false;
            }
        } else if ((ch == ']' || ch == '}') && depth > 0) {
            // The depth stops at 0, so stray closing brackets do not offset later opening ones.
            // Whether brackets pair up is left to the parser.
            --depth;
        }
    }
    // The parser's range error does not say which field it met, so the callback remembers the
    // latest key. {"a": 1e999} is reported as the number of "a", while [1e999] has no key and is
    // called "a number".
    std::string lastKey;
    try {
        // Returning true keeps the value; false would drop it from the document.
        doc = DocValue::parse(text, [&](int, DocValue::parse_event_t event, DocValue& parsed) {
            if (event == DocValue::parse_event_t::key) lastKey = parsed.get<std::string>();
            return true;
        });
    } catch (const nlohmann::json::out_of_range& ex) {
        *problem = (lastKey.empty() ? std::string("a number") : "the number of \"" + lastKey + "\"") +
                   " is too large for any number type (" + ex.what() + ")";
        return false;
    } catch (const nlohmann::json::exception& ex) {
        *problem = std::string("not valid JSON (") + ex.what() + ")";
        return false;
    }
    return true;
}

std::string AdminCommands::Usage() {
    std::string s = "Usage: pinata admin [--server URL --operator-key FILE] COMMAND\n"
                    "  (on the store of $XDG_DATA_HOME/<app id>, or with --server on the service's operator\n"
                    "  endpoints, the key read from FILE)\n";
    for (const Command& cmd : kCommands) {
        std::string line = "  " + Synopsis(cmd);
        // Pads the synopsis so that the help starts in one column; one longer than 35 characters
        // still gets a space after it.
        line.resize(std::max<size_t>(line.size() + 1, 36), ' ');
        s += line + cmd.help + "\n";
    }
    s += "A replaced or deleted document is kept in the history first.\n";
    return s;
}

int AdminCommands::Run(const std::vector<std::string>& args, const std::string& dataPath, std::ostream& out,
                       std::ostream& err) {
    Context c{dataPath, out, err, {}};
    Operands words;
    std::vector<std::string> given;
    std::string keyFile;
    bool keyGiven = false;
    // Options may stand anywhere among the command's words. A lone "-" counts as a word, and a
    // repeated --server or --operator-key replaces the earlier value.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // --server URL / --operator-key FILE, or with "=".
        auto value = [&](const char* name, std::string& into) {
            const std::string n = name;
            if (a == n) {
                if (i + 1 >= args.size()) return false;
                // Moves the outer loop's index on, so the value is not read again as a word of the
                // command.
                into = args[++i];
                return true;
            }
            if (a.rfind(n + "=", 0) == 0) {
                into = a.substr(n.size() + 1);
                return true;
            }
            return false;
        };
        if (a == "--server" || a.rfind("--server=", 0) == 0) {
            if (!value("--server", c.opts.server) || c.opts.server.empty())
                return c.Fail("--server needs the service's address, e.g. --server http://127.0.0.1:8080", 2);
        } else if (a == "--operator-key" || a.rfind("--operator-key=", 0) == 0) {
            if (!value("--operator-key", keyFile) || keyFile.empty())
                return c.Fail("--operator-key needs the file that holds the operator key", 2);
            keyGiven = true;
        } else if (a == "--help" || a == "-h")
            c.opts.help = true;
        else if (a == "--create" || a == "--force")
            given.push_back(a);
        else if (a.size() > 1 && a[0] == '-')
            return c.Fail("unknown option \"" + a + "\"; see pinata admin --help", 2);
        else
            words.push_back(a);
    }
    // Comes before the checks on the server, key and command, so help works with any of them
    // missing.
    if (c.opts.help) {
        out << Usage();
        return 0;
    }
    if (keyGiven && c.opts.server.empty()) return c.Fail("--operator-key goes with --server URL", 2);
    if (!c.opts.server.empty()) {
        std::string why;
        if (!engine::NetworkBackend::ValidUrl(c.opts.server, &why)) return c.Fail("--server: " + why, 2);
        if (!keyGiven) return c.Fail("--server needs --operator-key FILE (the service's operator key)", 2);
        if (!engine::RemoteOperatorStore::ReadKeyFile(keyFile, c.opts.operatorKey, &why))
            return c.Fail(why, 2);
    }
    if (words.empty()) {
        err << Usage();
        return 2;
    }
    const Command* match = nullptr;
    std::string names;
    bool groupKnown = false;
    for (const Command& cmd : kCommands) {
        if (words[0] != cmd.group) continue;
        groupKnown = true;
        if (!*cmd.name || (words.size() > 1 && words[1] == cmd.name)) {
            match = &cmd;
            break;
        }
        // Gathers the names of the group's rows for the messages below: player alone is answered
        // with "player needs one of: list, show, set, delete".
        names += (names.empty() ? "" : ", ") + std::string(cmd.name);
    }
    if (!groupKnown) return c.Fail("unknown command \"" + words[0] + "\"; see pinata admin --help", 2);
    if (!match) {
        if (words.size() < 2) return c.Fail(words[0] + " needs one of: " + names, 2);
        return c.Fail("unknown " + words[0] + " command \"" + words[1] + "\" (one of: " + names + ")", 2);
    }
    const Operands operands(words.begin() + (*match->name ? 2 : 1), words.end());
    if (operands.size() < match->minOperands || operands.size() > match->maxOperands)
        return c.Fail("usage: pinata admin " + Synopsis(*match), 2);
    // The flags wait until the command is known, because each row names the one option it takes. A
    // row with an empty option refuses both.
    for (const std::string& o : given) {
        if (o != match->option)
            return c.Fail(o + " does not apply to " + words[0] + (*match->name ? " " + words[1] : "") +
                              "; usage: pinata admin " + Synopsis(*match),
                          2);
        c.opts.create |= o == "--create";
        c.opts.force |= o == "--force";
    }
    return match->run(c, operands);
}

} // namespace app
