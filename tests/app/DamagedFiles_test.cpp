// Every file of the data path, damaged every way a disk, a crash or a person can damage it: the game
// starts (or, for the store, refuses with its reason and exit code 3), nothing is silently lost,
// and the player's coins survive wherever another copy of them exists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "app/Launcher.h"
#include "platform/ui/Text.h"
#include "providers/backend/EmbeddedStore.h"
#include "tests/support/CaseName.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestGame.h"

namespace fs = std::filesystem;
using engine::EmbeddedStore;

namespace {

constexpr int kCoins = 1234;
const char* const kAppDir = "/com.pinatastudio.pinataplunge";

// Root reads a mode-000 file all the same: as root the game runs as nobody, for whom it is unreadable.
bool AsRoot() {
    return ::geteuid() == 0;
}
bool CanDropToNobody() {
    return AsRoot() && std::system("command -v setpriv >/dev/null 2>&1") == 0;
}

struct Outcome {
    int code = -1;
    std::string err;
    std::vector<nlohmann::json> trace;
};

// The real binary, headless, with base + "/xdg" as XDG_DATA_HOME; its stderr and trace go to
// base + "/out".
Outcome Pinata(const std::string& base, const std::string& args) {
    const std::string home = base + "/xdg", out = base + "/out";
    fs::create_directories(home);
    fs::create_directories(out);
    if (CanDropToNobody()) std::system(("chown -R 65534:65534 '" + base + "'").c_str());
    const std::string prefix = CanDropToNobody() ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    const std::string cmd = prefix + "env HOME='" + base + "' XDG_DATA_HOME='" + home + "' " + PINATA_BINARY +
                            " --headless " + args + " --trace '" + out + "/trace.jsonl' >/dev/null 2>'" +
                            out + "/stderr'";
    const int status = std::system(cmd.c_str());
    Outcome r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = testfiles::ReadAll(out + "/stderr");
    std::ifstream in(out + "/trace.jsonl");
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) r.trace.push_back(nlohmann::json::parse(line));
    fs::remove_all(out);
    return r;
}

bool Traced(const Outcome& r, const std::string& kind, const std::string& field,
            const nlohmann::json& value) {
    for (const auto& ev : r.trace)
        if (ev["k"] == kind && ev.contains(field) && ev[field] == value) return true;
    return false;
}

// A data path after a first launch that answered the consent dialogue, with coins in the record.
struct Template {
    testfiles::TempDir root{"damaged_template"};
    std::string home = root.path + "/xdg";
    std::string data = home + kAppDir;
    std::string user;

    Template() {
        const std::string script = root.path + "/consent.jsonl";
        testfiles::WriteRaw(script, "{\"do\":\"wait\",\"control\":\"Consent_AcceptAll\",\"seconds\":5}\n"
                                    "{\"do\":\"press\",\"control\":\"Consent_AcceptAll\"}\n"
                                    "{\"do\":\"run\",\"frames\":10}\n");
        const Outcome first = Pinata(root.path, "--script '" + script + "'");
        EXPECT_EQ(first.code, 0) << first.err;
        user = nlohmann::json::parse(testfiles::ReadAll(data + "/account.json"))["userId"];
        EmbeddedStore store(EmbeddedStore::DefaultPath(data));
        EXPECT_TRUE(store.Update("GameData/" + user, {{"TotalCurrency", kCoins}}).ok());
    }
};

const Template& SharedTemplate() {
    static Template* t = new Template(); // once per test process; the OS takes it at exit
    return *t;
}

enum class Damage { Truncated, Empty, RandomBytes, WrongType, Directory, Unreadable };

struct DamageCase {
    const char* name;
    const char* file; // in the data path
    Damage damage;
    // What the file's wrong shape is: valid JSON of the wrong shape where the file is JSON.
    const char* wrongType;
};
using casename::PrintTo;

std::string RandomBytes(size_t n) {
    std::mt19937 rng(7);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng());
    return s;
}

// The damage done, and the bytes that must survive somewhere (empty for a directory).
std::string Apply(const DamageCase& c, const std::string& path) {
    const std::string before = testfiles::ReadAll(path);
    switch (c.damage) {
    case Damage::Truncated:
        testfiles::WriteRaw(path, before.substr(0, before.size() / 2));
        break;
    case Damage::Empty:
        testfiles::WriteRaw(path, "");
        break;
    case Damage::RandomBytes:
        testfiles::WriteRaw(path, RandomBytes(before.size() > 64 ? before.size() : 64));
        break;
    case Damage::WrongType:
        if (std::string(c.file) == "backend.sqlite3") {
            // A database, but not one of this game's stores: schema version 0.
            std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
            f.seekp(60);
            f.write("\0\0\0\0", 4);
        } else if (std::string(c.file) == "Pinata Plunge") {
            std::string other = before;
            other.replace(other.find("LocalSaveData"), 13, "OtherSaveData");
            testfiles::WriteRaw(path, other);
        } else {
            testfiles::WriteRaw(path, c.wrongType);
        }
        break;
    case Damage::Directory:
        fs::remove(path);
        fs::create_directory(path);
        testfiles::WriteRaw(path + "/inside", "kept");
        return "";
    case Damage::Unreadable:
        ::chmod(path.c_str(), 0);
        return before;
    }
    return testfiles::ReadAll(path);
}

// The damaged file's bytes (or directory) at its own name or at one of its numbered .corrupt names.
bool KeptSomewhere(const std::string& path, Damage damage, const std::string& bytes) {
    std::vector<std::string> names = {path, path + ".corrupt"};
    for (int i = 1; i < 5; ++i)
        names.push_back(path + ".corrupt." + std::to_string(i));
    for (const auto& n : names) {
        if (damage == Damage::Directory) {
            if (fs::is_directory(n) && testfiles::ReadAll(n + "/inside") == "kept") return true;
        } else if (fs::is_regular_file(n)) {
            ::chmod(n.c_str(), 0600); // to read it back here
            if (testfiles::ReadAll(n) == bytes) return true;
        }
    }
    return false;
}

class DamagedFile : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedFile, GameStartsOrRefusesClearlyAndLosesNothing) {
    const DamageCase& c = GetParam();
    if (c.damage == Damage::Unreadable && AsRoot() && !CanDropToNobody())
        GTEST_SKIP() << "running as root without setpriv: a mode-000 file stays readable";
    const Template& t = SharedTemplate();
    testfiles::TempDir root("damaged_case");
    const std::string home = root.path + "/xdg", data = home + kAppDir, path = data + "/" + c.file;
    fs::copy(t.home, home, fs::copy_options::recursive);
    const std::string bytes = Apply(c, path);

    const Outcome r = Pinata(root.path, "--frames 120");
    if (CanDropToNobody()) std::system(("chown -R 0:0 '" + root.path + "'").c_str());

    EXPECT_TRUE(KeptSomewhere(path, c.damage, bytes)) << testfiles::Listing(data).size();
    if (std::string(c.file) == "backend.sqlite3") {
        // The one copy of the coins: refused with its reason, the file as it was.
        EXPECT_EQ(r.code, app::kExitSavedDataUnusable) << r.err;
        EXPECT_NE(r.err.find("pinata: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
        int lines = 0; // of the game's own
        for (size_t at = r.err.find("pinata: "); at != std::string::npos; at = r.err.find("pinata: ", at + 1))
            ++lines;
        EXPECT_EQ(lines, 1) << r.err;
        EXPECT_TRUE(std::any_of(r.trace.begin(), r.trace.end(),
                                [](const auto& ev) { return ev["k"] == "startup_problem"; }));
        EXPECT_FALSE(Traced(r, "version_gate", "passed", true));
        EXPECT_FALSE(fs::exists(path + ".corrupt"));
        if (c.damage == Damage::Directory) {
            EXPECT_TRUE(fs::is_directory(path));
        } else {
            ::chmod(path.c_str(), 0600);
            EXPECT_EQ(testfiles::ReadAll(path), bytes);
        }
        return;
    }
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Traced(r, "version_gate", "passed", true)) << r.err;
    // The same player, with the same coins.
    EXPECT_TRUE(Traced(r, "doc_read", "path", "GameData/" + t.user)) << r.err;
    EmbeddedStore store(EmbeddedStore::DefaultPath(data));
    auto record = store.Get("GameData/" + t.user);
    ASSERT_TRUE(record.ok());
    EXPECT_EQ(record.value.fields["TotalCurrency"], kCoins);
}

std::vector<DamageCase> AllCases() {
    struct File {
        const char* file;
        const char* tag;
        const char* wrongType;
    };
    const File files[] = {{"account.json", "Account", R"({"userId": 12345})"},
                          {"backend.sqlite3", "Store", ""},
                          {"prefs.json", "Prefs", R"(["IABTCF_TCString"])"},
                          {"Pinata Plunge", "LocalSettings", ""},
                          {"consent.json", "Consent", R"({"tcString": 5, "choice": ["all"]})"}};
    const std::pair<Damage, const char*> damages[] = {
        {Damage::Truncated, "Truncated"},     {Damage::Empty, "Empty"},
        {Damage::RandomBytes, "RandomBytes"}, {Damage::WrongType, "WrongType"},
        {Damage::Directory, "Directory"},     {Damage::Unreadable, "Unreadable"}};
    static std::vector<std::string> names; // the rows point into it
    names.reserve(64);
    std::vector<DamageCase> rows;
    for (const auto& f : files)
        for (const auto& [d, dn] : damages) {
            names.push_back(std::string(f.tag) + dn);
            rows.push_back({names.back().c_str(), f.file, d, f.wrongType});
        }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedFile, ::testing::ValuesIn(AllCases()), casename::ByName{});

// Temp files of interrupted writes go at the next start, but not one another process may still be
// writing, and nothing else of the data path.
TEST(DataPath, StaleTempFilesOfInterruptedWritesAreRemovedAtStart) {
    testfiles::TempDir root("stale_temps");
    const std::string data = root.path + "/xdg" + kAppDir;
    fs::create_directories(data);
    const std::vector<std::string> stale = {"prefs.json.tmp.a1B2c3", "Pinata Plunge.tmp.Zz9Yy8",
                                            "consent.json.tmp.QQQQQQ"};
    for (const auto& name : stale) {
        testfiles::WriteRaw(data + "/" + name, "half");
        const timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        ::utimensat(AT_FDCWD, (data + "/" + name).c_str(), old, 0);
    }
    testfiles::WriteRaw(data + "/prefs.json.tmp.InFlit", "being written"); // just now
    const Outcome r = Pinata(root.path, "--frames 3");
    if (CanDropToNobody()) std::system(("chown -R 0:0 '" + root.path + "'").c_str());
    EXPECT_EQ(r.code, 0) << r.err;
    for (const auto& name : stale)
        EXPECT_FALSE(fs::exists(data + "/" + name)) << name;
    EXPECT_EQ(testfiles::ReadAll(data + "/prefs.json.tmp.InFlit"), "being written");
}

// The window's player, who sees no stderr, reads the reason on the connection screen.
TEST(DataPath, ADamagedStoreIsNamedOnTheConnectionScreen) {
    testfiles::TempDir dir("damaged_screen");
    const std::string store = EmbeddedStore::DefaultPath(dir.path);
    testfiles::WriteRaw(store, RandomBytes(4096));
    testgame::TestGame game(dir.path);
    ASSERT_TRUE(game.RunUntil([&] { return game.Visible("Label_ConnectionProblem"); }));
    EXPECT_FALSE(game.Visible("Label_Connecting"));
    const std::string shown = game.Obj("Label_ConnectionProblem")->GetComponent<engine::Text>()->text();
    EXPECT_NE(shown.find(store), std::string::npos) << shown;
    EXPECT_NE(shown.find("not a database"), std::string::npos) << shown;
    game.RunFrames(600); // pings go on; nothing else changes
    EXPECT_TRUE(game.Visible("Connection"));
    EXPECT_EQ(game.Count("startup_problem"), 1);
    EXPECT_EQ(testfiles::ReadAll(store), RandomBytes(4096));
}

} // namespace
