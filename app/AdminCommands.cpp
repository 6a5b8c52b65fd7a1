#include "app/AdminCommands.h"

#include <ostream>
#include <sstream>

#include "backend/DocumentRules.h"
#include "platform/io/AtomicFile.h"
#include "providers/backend/EmbeddedBackend.h"
#include "providers/backend/EmbeddedStore.h"

using engine::DocValue;
using engine::EmbeddedStore;

namespace app {

namespace {
const char* const kConfigPath = "Data/All Data";

struct Context {
    std::string dataPath;
    std::ostream& out;
    std::ostream& err;

    int Fail(const std::string& what, int code = 1) {
        err << "pinata admin: " << what << "\n";
        return code;
    }
    int Print(const nlohmann::ordered_json& j) {
        out << j.dump(2) << "\n";
        return 0;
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
    try {
        doc = DocValue::parse(text);
    } catch (const nlohmann::json::parse_error& ex) {
        *problem = path + " is not valid JSON (" + std::string(ex.what()) + ")";
        return false;
    }
    return true;
}

std::string KeptUserId(const std::string& dataPath) {
    auto user = engine::EmbeddedBackend::ReadKeptAccount(dataPath);
    return user ? user->userId : std::string();
}

int WithStore(Context& c, bool create, const std::function<int(EmbeddedStore&)>& fn) {
    engine::EmbeddedStoreOptions opts;
    opts.create = create;
    EmbeddedStore store(EmbeddedStore::DefaultPath(c.dataPath), opts);
    if (!store.status().available())
        return c.Fail("store " + store.path() + ": " + store.status().ToString());
    return fn(store);
}

int ShowDocument(Context& c, const std::string& path) {
    return WithStore(c, false, [&](EmbeddedStore& store) {
        auto r = store.Get(path);
        if (!r.ok()) return c.Fail(r.error->ToString());
        if (!r.value.exists) return c.Fail("no document " + path);
        return c.Print(r.value.fields);
    });
}

int ReplaceDocument(Context& c, const std::string& path, const std::string& file, bool config) {
    DocValue doc;
    std::string problem;
    if (!ReadJsonFile(file, doc, &problem)) return c.Fail(problem, 2);
    const bool valid =
        config ? DocumentRules::ValidConfig(doc, &problem) : DocumentRules::ValidPlayer(doc, &problem);
    if (!valid) return c.Fail(file + ": " + problem + "; nothing was written", 2);
    return WithStore(c, true, [&](EmbeddedStore& store) {
        auto r = store.Set(path, doc, false);
        if (!r.ok()) return c.Fail(r.error->ToString());
        return c.Print({{"written", path}, {"version", r.value}});
    });
}

std::string UserOrKept(Context& c, const std::vector<std::string>& args, size_t index) {
    return args.size() > index ? args[index] : KeptUserId(c.dataPath);
}
} // namespace

std::string AdminCommands::Usage() {
    return "Usage: pinata admin COMMAND (on the store of $XDG_DATA_HOME/<app id>)\n"
           "  config show                 the remote configuration document\n"
           "  config set FILE             replace it with the JSON object in FILE\n"
           "  player show [ID]            a player's record (default: the signed-in user)\n"
           "  player set ID FILE          replace a player's record with FILE\n"
           "  player delete ID            delete a player's record\n"
           "  whoami                      the user signed in on this data path\n"
           "  events                      the milestone events sent\n";
}

int AdminCommands::Run(const std::vector<std::string>& args, const std::string& dataPath, std::ostream& out,
                       std::ostream& err) {
    Context c{dataPath, out, err};
    auto is = [&](std::initializer_list<const char*> words) {
        if (args.size() < words.size()) return false;
        size_t i = 0;
        for (const char* w : words)
            if (args[i++] != w) return false;
        return true;
    };
    if (is({"config", "show"}) && args.size() == 2) return ShowDocument(c, kConfigPath);
    if (is({"config", "set"}) && args.size() == 3) return ReplaceDocument(c, kConfigPath, args[2], true);
    if (is({"player", "show"}) && args.size() <= 3) {
        const std::string id = UserOrKept(c, args, 2);
        if (id.empty()) return c.Fail("no user is signed in on this data path; give an ID", 2);
        return ShowDocument(c, "GameData/" + id);
    }
    if (is({"player", "set"}) && args.size() == 4)
        return ReplaceDocument(c, "GameData/" + args[2], args[3], false);
    if (is({"player", "delete"}) && args.size() == 3) {
        const std::string path = "GameData/" + args[2];
        return WithStore(c, false, [&](EmbeddedStore& store) {
            auto r = store.Delete(path);
            if (!r.ok()) return c.Fail(r.error->ToString());
            if (!r.value) return c.Fail("no document " + path);
            return c.Print({{"deleted", path}});
        });
    }
    if (is({"whoami"}) && args.size() == 1) {
        const std::string id = KeptUserId(dataPath);
        if (id.empty()) return c.Fail("no user is signed in on this data path");
        return c.Print({{"userId", id}});
    }
    if (is({"events"}) && args.size() == 1) {
        return WithStore(c, false, [&](EmbeddedStore& store) {
            auto r = store.ListEvents("attribution");
            if (!r.ok()) return c.Fail(r.error->ToString());
            nlohmann::ordered_json list = nlohmann::ordered_json::array();
            for (auto& e : r.value)
                list.push_back(nlohmann::ordered_json::parse(e.data.dump()));
            return c.Print(list);
        });
    }
    err << Usage();
    return 2;
}

} // namespace app
