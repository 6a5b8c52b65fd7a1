/*
 * Runs the admin commands as an operator would type them and checks the exit code, the two output
 * streams and what the store holds afterwards. The first fixture works on an embedded store in a
 * directory of its own; the later ones put --server and a key file in front of the same commands.
 * In the cases here, code 0 means done, 1 that something needed was absent, refused the key or
 * could not be reached, and 2 that the command line or its input was rejected.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "app/AdminCommands.h"
#include "app/DefaultConfig.h"
#include "providers/backend/EmbeddedStore.h"
#include "tests/support/CaseName.h"
#include "tests/support/FakeService.h"
#include "tests/support/NetworkService.h"
#include "tests/support/TestFiles.h"

using engine::DocValue;
using engine::EmbeddedStore;
namespace fs = std::filesystem;

namespace {
// SetUp and Config each open the store in a local object that is gone before the next command
// runs. What Config returns is therefore read from the data path again, not from an object shared
// with the command under test.
class Admin : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running side by side apart, and the counter does so
        // for the cases within one: the first case of process 4242 works in admin-4242-0.
        static int n = 0;
        dir = (fs::path(::testing::TempDir()) /
               ("admin-" + std::to_string(::getpid()) + "-" + std::to_string(n++)))
                  .string();
        // Process ids come round again, so a directory of this name may be left from an earlier
        // run.
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Commands that need a store fail on a data path without one, so the default configuration
        // is written first.
        EmbeddedStore store(EmbeddedStore::DefaultPath(dir));
        ASSERT_TRUE(store.Set("Data/All Data", DocValue::parse(app::DefaultConfigText()), false).ok());
    }
    // Both streams are emptied first and hold the text of the last command only. A case that needs
    // an earlier output has to parse it before the next call.
    int Run(std::vector<std::string> args) {
        out.str("");
        err.str("");
        return app::AdminCommands::Run(args, dir, out, err);
    }
    std::string File(const std::string& name, const std::string& text) {
        std::string p = dir + "/" + name;
        // The unnamed stream is destroyed at the end of this statement, which closes the file
        // before a command reads it.
        std::ofstream(p) << text;
        return p;
    }
    DocValue Config() {
        EmbeddedStore store(EmbeddedStore::DefaultPath(dir));
        return store.Get("Data/All Data").value.fields;
    }
    std::string dir;
    std::ostringstream out, err;
};

// A record that is accepted as it stands: Event and IsEventOnce have one entry each, as they must
// be equally long. Its 60, 6 and 7 come back in the expectations of the list and service cases.
const char* const kPlayer = R"({"TotalCurrency": 7, "LengthLevel": 60, "SizeLevel": 6, "RvCount": 1,
    "GuardianDetected": false, "Event": [100], "IsEventOnce": [false]})";
} // namespace

// The problem is searched for inside the error text, so it needs to be only the part of the
// message that tells this refusal from the others.
struct BadFile {
    const char* name;
    const char* text;
    const char* problem;
};
using casename::PrintTo;

class AdminRefusesConfig : public Admin, public ::testing::WithParamInterface<BadFile> {};

TEST_P(AdminRefusesConfig, NamesTheProblemAndWritesNothing) {
    // Comparing the whole document before and after also catches a refusal that comes only after
    // part of the file has been written.
    const DocValue before = Config();
    EXPECT_EQ(Run({"config", "set", File("cfg.json", GetParam().text)}), 2);
    EXPECT_NE(err.str().find(GetParam().problem), std::string::npos) << err.str();
    EXPECT_EQ(Config(), before);
}

// The rows go inwards: text that is no JSON, JSON that is no object, an object without all its
// keys, and a key of the wrong type. The last file lacks the other keys too, so its row passes
// only if the wrong type is reported even when keys are missing.
INSTANTIATE_TEST_SUITE_P(Cases, AdminRefusesConfig,
                         ::testing::Values(BadFile{"Malformed", "{\"InterFreq\": 3,", "not valid JSON"},
                                           BadFile{"NotAnObject", "[1, 2]", "JSON object"},
                                           BadFile{"MissingKey", "{\"InterFreq\": 3}", "missing key"},
                                           BadFile{"WrongType", R"({"InterFreq": "3"})",
                                                   "\"InterFreq\" must be"}),
                         casename::ByName{});

TEST_F(Admin, ConfigSetReplacesTheDocumentAndShowPrintsIt) {
    // The command takes a complete document, so the change is made on a copy of the default and
    // not sent as a single key.
    DocValue cfg = DocValue::parse(app::DefaultConfigText());
    cfg["InterFreq"] = 9;
    ASSERT_EQ(Run({"config", "set", File("cfg.json", cfg.dump())}), 0) << err.str();
    ASSERT_EQ(Run({"config", "show"}), 0);
    EXPECT_EQ(DocValue::parse(out.str())["InterFreq"], 9);
}

TEST_F(Admin, PlayerRecordsCanBeSetShownAndDeleted) {
    ASSERT_EQ(Run({"player", "set", "abc", File("p.json", kPlayer), "--create"}), 0) << err.str();
    ASSERT_EQ(Run({"player", "show", "abc"}), 0);
    EXPECT_EQ(DocValue::parse(out.str())["LengthLevel"], 60);
    // The id exists by now, so --create is not needed and the refusal can only be about the
    // contents of the file.
    EXPECT_EQ(Run({"player", "set", "abc", File("bad.json", R"({"TotalCurrency": 1})")}), 2);
    EXPECT_NE(err.str().find("missing key \"LengthLevel\""), std::string::npos);
    ASSERT_EQ(Run({"player", "delete", "abc"}), 0);
    // An id without a record gives 1. Leaving the id out gives 2 here, because there is no
    // signed-in player to fall back on.
    EXPECT_EQ(Run({"player", "show", "abc"}), 1);
    EXPECT_EQ(Run({"player", "show"}), 2); // nobody signed in on this data path
    EXPECT_EQ(Run({"whoami"}), 1);
    // Having no events is a success with an empty array, not an error.
    EXPECT_EQ(Run({"events"}), 0);
    EXPECT_EQ(DocValue::parse(out.str()), DocValue::array());
    EXPECT_EQ(Run({"bogus"}), 2);
}

// A configuration whose one key holds the given JSON text, written as text so that values no JSON
// number type holds (1e400) reach the command as an operator would write them.
std::string ConfigWith(const std::string& key, const std::string& valueText) {
    DocValue cfg = DocValue::parse(app::DefaultConfigText());
    cfg[key] = "@value@";
    std::string text = cfg.dump(2);
    // The placeholder is replaced together with its quotes: seven characters and two quotes make
    // the 9. A value of 1e400 therefore ends up bare in the text, as a number and not as a string.
    text.replace(text.find("\"@value@\""), 9, valueText);
    return text;
}

// The value is JSON text that goes into the file unquoted, so a row that wants a JSON string has
// to bring its own quotes.
struct BadValue {
    const char* name;
    const char* key;
    const char* value;
    const char* problem;
};

class AdminRefusesConfigValue : public Admin, public ::testing::WithParamInterface<BadValue> {};

TEST_P(AdminRefusesConfigValue, NamesTheKeyAndTheReasonAndWritesNothing) {
    const DocValue before = Config();
    // The rest of the file is the valid default, so the refusal can only come from the one value
    // put in.
    EXPECT_EQ(Run({"config", "set", File("cfg.json", ConfigWith(GetParam().key, GetParam().value))}), 2);
    EXPECT_NE(err.str().find(GetParam().problem), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("nothing was written"), std::string::npos) << err.str();
    EXPECT_EQ(Config(), before);
}

// 1e300 fits a double but not a 32-bit float, which ends near 3.4e38, and 1e400 is too large even
// for a double. 4294967296 is 2 to the power of 32 and would turn into 0 if it were cut to 32
// bits. 2147483647 is still a valid 32-bit number; it is refused only for being above this build's
// version, which is why that message offers --force.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdminRefusesConfigValue,
    ::testing::Values(
        BadValue{"MultiplierPastFloat", "LengthLevelMultiplier", "1e300",
                 "\"LengthLevelMultiplier\" must be a number within the range of a 32-bit float"},
        BadValue{"NumberPastEveryType", "SizeLevelMultiplier", "1e400",
                 "the number of \"SizeLevelMultiplier\" is too large"},
        BadValue{"MultiplierZero", "SizeLevelMultiplier", "0", "\"SizeLevelMultiplier\" must be above 0"},
        BadValue{"FrequencyZero", "InterFreq", "0", "\"InterFreq\" must be at least 1"},
        BadValue{"FrequencyPastInt32", "WithoutEnemiesFreq", "4294967296",
                 "\"WithoutEnemiesFreq\" must be a whole number within the 32-bit range"},
        BadValue{"StartingCurrencyFraction", "TotalCurrency", "0.5",
                 "\"TotalCurrency\" must be a whole number"},
        BadValue{"VersionAboveThisBuild", "Required_Minimal_Game_Version", "2147483647",
                 "give --force to write it anyway"}),
    casename::ByName{});

TEST_F(Admin, ForceWritesAMinimalVersionAboveThisBuildWithAWarning) {
    const std::string file = File("cfg.json", ConfigWith("Required_Minimal_Game_Version", "2147483647"));
    // The same value is refused without the option. With it the command succeeds, but the warning
    // still appears on the error stream.
    ASSERT_EQ(Run({"config", "set", file, "--force"}), 0) << err.str();
    EXPECT_NE(err.str().find("warning"), std::string::npos);
    EXPECT_EQ(Config()["Required_Minimal_Game_Version"], 2147483647);
}

TEST_F(Admin, JsonNestedTooDeepIsRefusedWithoutParsingIt) {
    // A parser that calls itself for each level could exhaust the stack on 60000 of them, so the
    // depth has to be measured before parsing.
    const std::string deep = std::string(60000, '[') + std::string(60000, ']');
    EXPECT_EQ(Run({"config", "set", File("deep.json", deep)}), 2);
    EXPECT_NE(err.str().find("nests deeper than 64 levels"), std::string::npos) << err.str();
    // This text is not valid JSON either, as one brace closes 60000. The message must still be
    // about nesting, which shows that the depth check comes first.
    const std::string player = R"({"TotalCurrency": 1, "ClickId": )" + std::string(60000, '{') + "}";
    EXPECT_EQ(Run({"player", "set", "abc", File("deep-player.json", player), "--create"}), 2);
    EXPECT_NE(err.str().find("nests deeper"), std::string::npos) << err.str();
    // Brackets inside texts are not nesting.
    DocValue doc;
    std::string problem;
    // The text also holds an escaped quote just before its closing one, which the depth count has
    // to step over to find where the text ends.
    EXPECT_TRUE(
        app::AdminCommands::ParseJson("{\"a\": \"" + std::string(1000, '[') + "\\\"\"}", doc, &problem))
        << problem;
    // The bound is inclusive: 64 levels pass, and the extra pair around them below makes 65, which
    // does not.
    const std::string atTheBound = std::string(64, '[') + std::string(64, ']');
    EXPECT_TRUE(app::AdminCommands::ParseJson(atTheBound, doc, &problem)) << problem;
    EXPECT_FALSE(app::AdminCommands::ParseJson("[" + atTheBound + "]", doc, &problem));
}

TEST_F(Admin, ARecordWithoutItsTextsIsAcceptedAndATooShortFlagListIsNot) {
    DocValue p = DocValue::parse(kPlayer); // no ClickId, AdvertisementId, AdNetwork or version
    ASSERT_EQ(Run({"player", "set", "abc", File("p.json", p.dump()), "--create"}), 0) << err.str();
    // Event now has two entries against the single flag in IsEventOnce, so the lengths 2 and 1 do
    // not match. The later change brings Event back to one entry.
    p["Event"] = DocValue::parse("[100, 200]");
    EXPECT_EQ(Run({"player", "set", "abc", File("p2.json", p.dump())}), 2);
    EXPECT_NE(err.str().find("\"IsEventOnce\" must have as many entries as \"Event\""), std::string::npos)
        << err.str();
    p["Event"] = DocValue::parse(R"(["100"])"); // a threshold written as a text loads
    EXPECT_EQ(Run({"player", "set", "abc", File("p3.json", p.dump())}), 0) << err.str();
}

TEST_F(Admin, PlayerSetOnAnUnknownIdNeedsCreate) {
    EXPECT_EQ(Run({"player", "set", "nobody", File("p.json", kPlayer)}), 1);
    EXPECT_NE(err.str().find("give --create"), std::string::npos) << err.str();
    // The refused command must not have left a record behind.
    EXPECT_EQ(Run({"player", "show", "nobody"}), 1);
    ASSERT_EQ(Run({"player", "set", "nobody", File("p.json", kPlayer), "--create"}), 0) << err.str();
    ASSERT_EQ(Run({"player", "set", "nobody", File("p.json", kPlayer)}), 0) << err.str(); // now it exists
}

TEST_F(Admin, PlayerListShowsEveryIdWithItsLevelsAndCurrency) {
    ASSERT_EQ(Run({"player", "list"}), 0) << err.str();
    EXPECT_EQ(DocValue::parse(out.str()), DocValue::array());
    // b is stored before a, so the expected list shows that the order follows the ids and not the
    // time of writing.
    ASSERT_EQ(Run({"player", "set", "b", File("p.json", kPlayer), "--create"}), 0) << err.str();
    ASSERT_EQ(Run({"player", "set", "a", File("p.json", kPlayer), "--create"}), 0) << err.str();
    ASSERT_EQ(Run({"player", "list"}), 0) << err.str();
    EXPECT_EQ(DocValue::parse(out.str()), DocValue::parse(R"([
        {"id": "a", "LengthLevel": 60, "SizeLevel": 6, "TotalCurrency": 7},
        {"id": "b", "LengthLevel": 60, "SizeLevel": 6, "TotalCurrency": 7}])"));
}

TEST_F(Admin, ADeletedRecordAndAReplacedConfigurationCanBeRestoredFromTheHistory) {
    ASSERT_EQ(Run({"player", "set", "abc", File("p.json", kPlayer), "--create"}), 0) << err.str();
    const DocValue player = DocValue::parse(kPlayer);
    ASSERT_EQ(Run({"player", "delete", "abc"}), 0) << err.str();
    const DocValue original = Config();
    DocValue cfg = original;
    cfg["InterFreq"] = 9;
    ASSERT_EQ(Run({"config", "set", File("cfg.json", cfg.dump())}), 0) << err.str();

    ASSERT_EQ(Run({"history", "list"}), 0) << err.str();
    const DocValue list = DocValue::parse(out.str());
    // Three commands have changed the store, but there are only two entries: creating the player
    // replaced nothing, so there was nothing to keep. The entries come oldest first.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["action"], "player delete");
    EXPECT_EQ(list[0]["path"], "GameData/abc");
    EXPECT_EQ(list[1]["action"], "config set");
    // The ids are taken from the list and not assumed, and turned into text because the commands
    // take words.
    const std::string deleted = std::to_string(list[0]["id"].get<int64_t>());
    const std::string replaced = std::to_string(list[1]["id"].get<int64_t>());

    ASSERT_EQ(Run({"history", "show", deleted}), 0) << err.str();
    // The entry holds the document as it was before the delete. The whole of it is compared, so an
    // extra field in the output would fail too.
    EXPECT_EQ(DocValue::parse(out.str())["document"], player);

    ASSERT_EQ(Run({"history", "restore", deleted}), 0) << err.str();
    ASSERT_EQ(Run({"player", "show", "abc"}), 0);
    EXPECT_EQ(DocValue::parse(out.str()), player);
    ASSERT_EQ(Run({"history", "restore", replaced}), 0) << err.str();
    EXPECT_EQ(Config(), original); // in its field order too
    // Restoring kept the configuration it replaced, so that step can be undone as well.
    ASSERT_EQ(Run({"history", "list"}), 0);
    const DocValue after = DocValue::parse(out.str());
    // Two restores add only one entry. The player was absent when its record came back, so nothing
    // was replaced, while the configuration with InterFreq 9 was replaced and kept: 2 + 1 = 3.
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[2]["action"], "history restore " + replaced);

    // A well-formed id that is not in the history gives 1; a word that is no number is a usage
    // error and gives 2.
    EXPECT_EQ(Run({"history", "show", "999"}), 1);
    EXPECT_NE(err.str().find("no history entry 999"), std::string::npos);
    EXPECT_EQ(Run({"history", "restore", "x"}), 2);
}

TEST(AdminFreshDataPath, ConfigShowPrintsTheBuiltInDefaultAndCreatesNoStore) {
    // This case calls Run directly, because the Admin fixture would have created the very store
    // whose absence is tested.
    const std::string dir =
        (fs::path(::testing::TempDir()) / ("admin-fresh-" + std::to_string(::getpid()))).string();
    fs::remove_all(dir);
    std::ostringstream out, err;
    ASSERT_EQ(app::AdminCommands::Run({"config", "show"}, dir, out, err), 0) << err.str();
    EXPECT_EQ(DocValue::parse(out.str()), DocValue::parse(app::DefaultConfigText()));
    EXPECT_NE(err.str().find("does not exist yet"), std::string::npos) << err.str();
    // Only config show has a built-in document to fall back on; these commands have nothing to
    // print without a store and fail.
    for (auto cmd :
         std::vector<std::vector<std::string>>{{"player", "list"}, {"history", "list"}, {"events"}}) {
        err.str("");
        EXPECT_EQ(app::AdminCommands::Run(cmd, dir, out, err), 1);
        EXPECT_NE(err.str().find("does not exist yet"), std::string::npos) << err.str();
    }
    // Checked last, so that it covers all the commands above: reading must not create even the
    // directory.
    EXPECT_FALSE(fs::exists(dir));
}

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    int code;
    const char* message; // in the output for 0, in the error otherwise
};

class AdminUsage : public Admin, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(AdminUsage, SaysWhichWordIsWrong) {
    EXPECT_EQ(Run(GetParam().args), GetParam().code);
    // Help that was asked for is regular output with code 0, while a complaint goes to the error
    // stream.
    const std::string text = GetParam().code == 0 ? out.str() : err.str();
    EXPECT_NE(text.find(GetParam().message), std::string::npos) << text;
}

// HelpAfterACommand shows that -h wins over the words still missing from the command. The last two
// option rows differ on purpose: --verbose is unknown everywhere, while --force is a known option
// used with the wrong command, and each gets its own message.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdminUsage,
    ::testing::Values(
        UsageCase{"Help", {"--help"}, 0, "player list"},
        UsageCase{"HelpAfterACommand", {"player", "set", "-h"}, 0, "Usage: pinata admin"},
        UsageCase{"UnknownCommand", {"bogus"}, 2, "unknown command \"bogus\""},
        UsageCase{"UnknownSubcommand", {"player", "remove", "x"}, 2, "unknown player command \"remove\""},
        UsageCase{"MissingSubcommand", {"config"}, 2, "config needs one of: show, set"},
        UsageCase{"TooManyWords", {"player", "delete", "a", "b"}, 2, "usage: pinata admin player delete ID"},
        UsageCase{"UnknownOption", {"config", "show", "--verbose"}, 2, "unknown option \"--verbose\""},
        UsageCase{"OptionOfAnotherCommand",
                  {"player", "delete", "a", "--force"},
                  2,
                  "--force does not apply to player delete"}),
    casename::ByName{});

namespace {
// The same commands on the service's operator endpoints: its in-memory stand-in (which the error
// cases need), and pinata-server itself.
struct ServiceCase {
    const char* name;
    bool real;
};

class AdminServer : public ::testing::Test {
protected:
    // The address and the key are virtual so that a derived fixture can point Run, Store and Doc
    // at another service without changing them.
    virtual std::string url() { return service.url(); }
    virtual std::string key() { return "op-key"; }
    // A client of its own, so that results are checked on the service directly and not through the
    // commands under test.
    virtual std::unique_ptr<engine::OperatorStore> Store() {
        return std::make_unique<engine::RemoteOperatorStore>(url(), key());
    }
    // An empty useKey stands for the service's own key, "none" writes a file with nothing but a
    // line break, and any other text is written as the key. The file is rewritten on every call,
    // so a wrong key does not carry over to the next one.
    int Run(std::vector<std::string> args, std::string useKey = "") {
        std::ofstream(home.path + "/key") << (useKey.empty()     ? key()
                                              : useKey == "none" ? ""
                                                                 : useKey)
                                          << "\n";
        std::vector<std::string> all = {"--server", url(), "--operator-key", home.path + "/key"};
        all.insert(all.end(), args.begin(), args.end());
        out.str("");
        err.str("");
        return app::AdminCommands::Run(all, home.path, out, err);
    }
    std::string File(const std::string& name, const std::string& text) {
        std::string p = home.path + "/" + name;
        std::ofstream(p) << text;
        return p;
    }
    // A document that does not exist comes back as null. So does a failed read, but that also
    // fails the test; the error is touched only then, as the streamed message is evaluated only
    // when the expectation fails.
    DocValue Doc(const std::string& path) {
        auto r = Store()->Get(path);
        EXPECT_TRUE(r.ok()) << r.error->ToString();
        return r.ok() && r.value.exists ? r.value.fields : DocValue();
    }
    testnet::FakeService service;
    testfiles::TempDir home{"admin-server"};
    std::ostringstream out, err;
};

class AdminOnEitherService : public AdminServer, public ::testing::WithParamInterface<ServiceCase> {
protected:
    void SetUp() override {
        if (GetParam().real) {
            real = testnet::NetworkService::Shared();
            ASSERT_TRUE(real) << testnet::NetworkService::WhyNot();
        }
    }
    std::string url() override { return real ? real->server().url() : service.url(); }
    std::string key() override { return real ? real->server().operatorKey() : "op-key"; }
    testnet::NetworkService* real = nullptr;
};
} // namespace

TEST_P(AdminOnEitherService, ConfigPlayersHistoryAndEventsWorkOnTheService) {
    DocValue cfg = DocValue::parse(app::DefaultConfigText());
    cfg["InterFreq"] = 9;
    ASSERT_EQ(Run({"config", "set", File("cfg.json", cfg.dump())}), 0) << err.str();
    EXPECT_EQ(Doc("Data/All Data")["InterFreq"], 9);
    ASSERT_EQ(Run({"config", "show"}), 0) << err.str();
    EXPECT_EQ(DocValue::parse(out.str())["InterFreq"], 9);

    // A player of its own on a shared service: an id no other test uses.
    std::string id = "0123456789abcdef";
    // Each of the last six characters of the temporary path gives one hex digit, its code modulo
    // 16: 'a' is 97 and gives 1. With the 16 fixed characters that makes 22, and resize fills up
    // to 32 with 'a'.
    for (char c : home.path.substr(home.path.size() - 6))
        id += "0123456789abcdef"[static_cast<unsigned char>(c) % 16];
    id.resize(32, 'a');
    EXPECT_EQ(Run({"player", "set", id, File("p.json", kPlayer)}), 1) << "an unknown player needs --create";
    ASSERT_EQ(Run({"player", "set", id, File("p.json", kPlayer), "--create"}), 0) << err.str();
    ASSERT_EQ(Run({"player", "list"}), 0) << err.str();
    bool listed = false;
    // A shared service may hold players of other tests, so the row is looked for and the list is
    // not compared as a whole.
    for (const auto& row : DocValue::parse(out.str()))
        if (row["id"] == id) {
            listed = true;
            EXPECT_EQ(row["LengthLevel"], 60);
        }
    EXPECT_TRUE(listed) << out.str();
    ASSERT_EQ(Run({"player", "delete", id}), 0) << err.str();
    // The delete command prints the number of the history entry it made. Taking it from there
    // works even when other entries exist on the service.
    const int64_t entry = DocValue::parse(out.str())["history"];
    EXPECT_TRUE(Doc("GameData/" + id).is_null());
    ASSERT_EQ(Run({"history", "show", std::to_string(entry)}), 0) << err.str();
    EXPECT_EQ(DocValue::parse(out.str())["action"], "player delete");
    ASSERT_EQ(Run({"history", "restore", std::to_string(entry)}), 0) << err.str();
    EXPECT_EQ(Doc("GameData/" + id)["TotalCurrency"], 7);

    // The player's id is part of the event's name, so that it can be told from events already on
    // the service.
    ASSERT_TRUE(Store()->AppendEvent("attribution", {{"name", "wk_" + id}, {"user", id}}).ok());
    ASSERT_EQ(Run({"events"}), 0) << err.str();
    bool found = false;
    // The default lets the search pass over entries that have no name.
    for (const auto& e : DocValue::parse(out.str()))
        if (e.value("name", "") == "wk_" + id) {
            found = true;
            EXPECT_EQ(e["kind"], "event");
        }
    EXPECT_TRUE(found) << out.str();
}

INSTANTIATE_TEST_SUITE_P(Services, AdminOnEitherService,
                         ::testing::Values(ServiceCase{"StandIn", false}, ServiceCase{"PinataServer", true}),
                         casename::ByName{});

TEST_F(AdminServer, AMissingOrWrongKeyAndAnUnreachableServiceAreNamed) {
    // The helper adds a key option to every command, so the case without one has to call Run
    // itself.
    std::vector<std::string> noKey = {"--server", service.url(), "config", "show"};
    EXPECT_EQ(app::AdminCommands::Run(noKey, home.path, out, err), 2);
    EXPECT_NE(err.str().find("--operator-key"), std::string::npos) << err.str();
    EXPECT_EQ(Run({"config", "show"}, "wrong"), 1);
    EXPECT_NE(err.str().find("refused the operator key"), std::string::npos) << err.str();
    EXPECT_EQ(Run({"config", "show"}, "none"), 2);
    EXPECT_NE(err.str().find("holds no key"), std::string::npos) << err.str();
    std::vector<std::string> badUrl = {"--server", "ftp://x", "--operator-key", "k", "config", "show"};
    EXPECT_EQ(app::AdminCommands::Run(badUrl, home.path, out, err), 2);
    // The file gets the right key again, so that the next failure can only come from the address.
    std::ofstream(home.path + "/k") << "op-key\n";
    std::vector<std::string> gone = {
        "--server", "http://127.0.0.1:9", "--operator-key", home.path + "/k", "config", "show"};
    // Direct calls do not empty the stream as the helper does, and text from the calls before
    // would still be in it.
    err.str("");
    EXPECT_EQ(app::AdminCommands::Run(gone, home.path, out, err), 1);
    EXPECT_NE(err.str().find("cannot be reached"), std::string::npos) << err.str();
}
