#pragma once
// What the soak tests need to run the real game binary beside itself and account for every change
// of the player's record: starting and killing `pinata` processes on one data directory, the
// ledger of changes named in their traces, and the check that every file of the data path is sound.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/DefaultConfig.h"
#include "backend/ChangeOutbox.h"
#include "backend/CloudSaveSystem.h"
#include "platform/io/Application.h"
#include "platform/io/BinaryFormatter.h"
#include "providers/backend/EmbeddedBackend.h"
#include "providers/backend/EmbeddedStore.h"

extern char** environ;

namespace saveledger {

namespace fs = std::filesystem;
using nlohmann::json;

// A count from the environment (the full soak sets it), else the reduced default.
inline int CountFromEnv(const char* name, int reduced) {
    const char* v = std::getenv(name);
    if (!v || !*v) return reduced;
    const int n = std::atoi(v);
    return n > 0 ? n : reduced;
}

// The game's data path under an XDG_DATA_HOME.
inline std::string DataPathUnder(const std::string& xdgHome) {
    return xdgHome + "/" + engine::Application::identifier();
}

// A `pinata` process with XDG_DATA_HOME pointed at xdgHome.
inline pid_t Spawn(const std::string& xdgHome, const std::vector<std::string>& args) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("XDG_DATA_HOME=", 0) != 0) env.push_back(*e);
    env.push_back("XDG_DATA_HOME=" + xdgHome);
    env.push_back("PINATA_NO_OPEN_URL=1");
    std::vector<char*> argv, envp;
    std::string binary = PINATA_BINARY;
    argv.push_back(binary.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The game's own output is not the test's: the trace file says what happened.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// The exit code, or 128 + the signal that ended it.
inline int Wait(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

inline int RunToEnd(const std::string& xdgHome, const std::vector<std::string>& args) {
    const pid_t pid = Spawn(xdgHome, args);
    return pid < 0 ? -1 : Wait(pid);
}

// Presses on both upgrade buttons every half second: whenever the menu is up, a purchase goes in.
inline std::string WritePurchaseScript(const std::string& path, double seconds) {
    std::ofstream out(path);
    int i = 0;
    for (double t = 0.5; t < seconds; t += 0.5, ++i)
        out << json{{"do", "press"},
                    {"control", i % 2 ? "Button_UpgradeLength" : "Button_UpgradeSize"},
                    {"second", t}}
                   .dump()
            << "\n";
    return path;
}

// The record's integer values as the changes committed so far make them.
class Ledger {
public:
    // Reads one run's trace. A killed run's last line may be cut short; it is skipped.
    // An earned change is counted once it is promised on disk ("change_kept", or found there by
    // ReadOutbox); one still on its way to its file is only held to that promise by Unkept.
    void ReadTrace(const std::string& path) {
        std::ifstream in(path);
        std::string line;
        std::map<std::string, long long> queuedAt; // this run's changes on their way, by frame
        long long lastFrame = 0;
        while (std::getline(in, line)) {
            json j = json::parse(line, nullptr, false);
            if (j.is_discarded() || !j.is_object()) continue;
            const std::string k = j.value("k", "");
            lastFrame = std::max(lastFrame, j.value("f", 0LL));
            if (k == "change_queued") {
                Learn(j["id"], j["changes"]);
                if (j["kept"] == "disk") earned_.insert(j["id"].get<std::string>());
                if (j["kept"] == "memory") queuedAt[j["id"].get<std::string>()] = j.value("f", 0LL);
            } else if (k == "change_kept") {
                if (j["kept"] == "disk") earned_.insert(j["id"].get<std::string>());
            } else if (k == "transaction") {
                Learn(j["id"], j["changes"]);
                const std::string outcome = j["outcome"];
                if (outcome == "ok" || outcome == "applied_before")
                    committed_.insert(j["id"].get<std::string>());
                if (outcome == "ok") ++commitLines_;
                if (outcome == "applied_before") ++appliedBeforeLines_;
            }
        }
        for (auto& [id, frame] : queuedAt)
            onTheWay_[id] = {frame, lastFrame};
    }
    // Entries on disk name their changes too (a kill can come between the entry and its trace line).
    void ReadOutbox(const std::string& dataPath) {
        const fs::path dir = fs::path(dataPath) / "outbox";
        if (!fs::exists(dir)) return;
        for (auto& f : fs::directory_iterator(dir)) {
            if (f.path().extension() != ".json" || f.path().filename() == "sequence.json") continue;
            std::ifstream in(f.path());
            std::stringstream text;
            text << in.rdbuf();
            ChangeOutbox::Entry e = ChangeOutbox::Parse(text.str());
            json changes = json::array();
            for (auto& [key, value] : e.changes)
                changes.push_back(json::array({key, json::parse(value.dump())}));
            Learn(e.id, changes);
            earned_.insert(e.id);
        }
    }
    // A change the record names as applied was committed, whether or not its run traced it.
    void ReadApplied(const json& record) {
        auto it = record.find(CloudSaveSystem::kAppliedChangesField);
        if (it == record.end()) return;
        for (auto& id : *it) {
            committed_.insert(id.get<std::string>());
            if (!changes_.count(id.get<std::string>())) unknown_.insert(id.get<std::string>());
        }
    }

    // start with every committed integer delta added.
    json Expected(json start) const {
        for (const std::string& id : committed_) {
            auto it = changes_.find(id);
            if (it == changes_.end()) continue;
            for (auto& pair : it->second) {
                const json& v = pair[1];
                const std::string key = pair[0];
                if (!v.is_number_integer() || !start.contains(key)) continue;
                const long long sum = start[key].get<long long>() + v.get<long long>();
                start[key] = std::clamp<long long>(sum, std::numeric_limits<int32_t>::min(),
                                                   std::numeric_limits<int32_t>::max());
            }
        }
        return start;
    }
    // Changes a kill took before their file landed: asked for, never promised on disk, found on
    // disk or committed. The game settles a new change's file at the latest two frames after the
    // call, so such a change was asked for at most two frames before the last its run's trace
    // reached; any other is a change the game let go.
    struct Unkept {
        size_t lostToTheKill = 0;
        std::vector<std::string> letGo;
    };
    Unkept UnkeptChanges() const {
        Unkept u;
        for (auto& [id, at] : onTheWay_) {
            if (earned_.count(id) || committed_.count(id)) continue;
            if (at.second <= at.first + 2)
                ++u.lostToTheKill;
            else
                u.letGo.push_back(id);
        }
        return u;
    }

    // Earned changes that were never committed.
    std::vector<std::string> Uncommitted() const {
        std::vector<std::string> out;
        for (auto& id : earned_)
            if (!committed_.count(id)) out.push_back(id);
        return out;
    }

    size_t committed() const { return committed_.size(); }
    size_t known() const { return changes_.size(); }
    int commitLines() const { return commitLines_; }
    int appliedBeforeLines() const { return appliedBeforeLines_; }
    const std::set<std::string>& unknown() const { return unknown_; }

private:
    void Learn(const json& id, const json& changes) {
        if (id.is_string() && changes.is_array()) changes_[id.get<std::string>()] = changes;
        if (id.is_string()) unknown_.erase(id.get<std::string>());
    }
    std::map<std::string, json> changes_;
    std::set<std::string> committed_, earned_, unknown_;
    std::map<std::string, std::pair<long long, long long>> onTheWay_; // id: frame asked, run's last frame
    int commitLines_ = 0, appliedBeforeLines_ = 0;
};

// The integer values a new player's record starts with.
inline json StartingRecord() {
    const json config = json::parse(app::DefaultConfigText());
    json start = json::object();
    for (const char* key : {"TotalCurrency", "LengthLevel", "SizeLevel", "RvCount"})
        start[key] = config[key];
    return start;
}

inline json IntegersOf(const json& record) {
    json out = json::object();
    for (const char* key : {"TotalCurrency", "LengthLevel", "SizeLevel", "RvCount"})
        if (record.contains(key)) out[key] = record[key];
    return out;
}

// The player's record in the data path, or null when there is none yet.
inline json StoredRecord(const std::string& dataPath) {
    const auto account = engine::EmbeddedBackend::ReadKeptAccount(dataPath);
    if (!account) return nullptr;
    engine::EmbeddedStore store(engine::EmbeddedStore::DefaultPath(dataPath), {.create = false});
    auto r = store.Get("GameData/" + account->userId);
    if (!r.ok() || !r.value.exists) return nullptr;
    return json::parse(r.value.fields.dump());
}

// Entries waiting in the data path's outbox.
inline int PendingEntries(const std::string& dataPath) {
    const fs::path dir = fs::path(dataPath) / "outbox";
    int n = 0;
    if (fs::exists(dir))
        for (auto& f : fs::directory_iterator(dir))
            n += f.path().extension() == ".json" && f.path().filename() != "sequence.json";
    return n;
}

struct DataPathCheck {
    bool storeSound = true;
    std::string storeProblem;
    std::vector<std::string> unreadable; // files that do not parse, with the reason
    int interruptedWrites = 0;           // temp files of an atomic write cut short (never read)
};

// The store's own consistency check, and every other file of the data path parsed as what it is.
inline DataPathCheck CheckDataPath(const std::string& dataPath) {
    DataPathCheck c;
    const std::string storePath = engine::EmbeddedStore::DefaultPath(dataPath);
    if (fs::exists(storePath)) {
        engine::EmbeddedStore store(storePath, {.create = false});
        auto r = store.CheckIntegrity();
        c.storeSound = r.ok() && r.value;
        if (!c.storeSound) c.storeProblem = r.ok() ? "integrity check failed" : r.error->ToString();
    }
    for (auto& f : fs::recursive_directory_iterator(dataPath)) {
        if (!f.is_regular_file()) continue;
        const std::string name = f.path().filename().string();
        const std::string p = f.path().string();
        if (p == storePath || p == storePath + "-wal" || p == storePath + "-shm") continue;
        if (name.find(".tmp.") != std::string::npos) {
            ++c.interruptedWrites;
            continue;
        }
        std::ifstream in(f.path());
        std::stringstream text;
        text << in.rdbuf();
        try {
            if (f.path().parent_path().filename() == "outbox" && name != "sequence.json")
                (void)ChangeOutbox::Parse(text.str());
            else if (f.path().extension() == ".json")
                (void)json::parse(text.str()).is_object();
            else if (name == "guard.key") { // the anti-tamper guard's device key
                const std::string k = text.str();
                if (k.size() != 33 || k.find_first_not_of("0123456789abcdef") != 32)
                    throw std::runtime_error("not a device key");
            } else if (name == engine::Application::productName()) { // the local settings record
                std::string why;
                auto object = engine::BinaryFormatter::Deserialize(text.str(), &why);
                if (!object) throw std::runtime_error(why);
                if (object->className != "LocalSaveData") throw std::runtime_error("not the settings record");
            } else
                throw std::runtime_error("a file the game does not write");
        } catch (const std::exception& ex) {
            c.unreadable.push_back(p + ": " + ex.what());
        }
    }
    return c;
}

} // namespace saveledger
