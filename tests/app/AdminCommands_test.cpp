#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "app/AdminCommands.h"
#include "app/DefaultConfig.h"
#include "providers/backend/EmbeddedStore.h"
#include "tests/support/CaseName.h"

using engine::DocValue;
using engine::EmbeddedStore;
namespace fs = std::filesystem;

namespace {
class Admin : public ::testing::Test {
protected:
    void SetUp() override {
        static int n = 0;
        dir = (fs::path(::testing::TempDir()) /
               ("admin-" + std::to_string(::getpid()) + "-" + std::to_string(n++)))
                  .string();
        fs::remove_all(dir);
        fs::create_directories(dir);
        EmbeddedStore store(EmbeddedStore::DefaultPath(dir));
        ASSERT_TRUE(store.Set("Data/All Data", DocValue::parse(app::DefaultConfigText()), false).ok());
    }
    int Run(std::vector<std::string> args) {
        out.str("");
        err.str("");
        return app::AdminCommands::Run(args, dir, out, err);
    }
    std::string File(const std::string& name, const std::string& text) {
        std::string p = dir + "/" + name;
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

const char* const kPlayer = R"({"TotalCurrency": 7, "LengthLevel": 60, "SizeLevel": 6, "RvCount": 1,
    "GuardianDetected": false, "Event": [100], "IsEventOnce": [false]})";
} // namespace

struct BadFile {
    const char* name;
    const char* text;
    const char* problem;
};
using casename::PrintTo;

class AdminRefusesConfig : public Admin, public ::testing::WithParamInterface<BadFile> {};

TEST_P(AdminRefusesConfig, NamesTheProblemAndWritesNothing) {
    const DocValue before = Config();
    EXPECT_EQ(Run({"config", "set", File("cfg.json", GetParam().text)}), 2);
    EXPECT_NE(err.str().find(GetParam().problem), std::string::npos) << err.str();
    EXPECT_EQ(Config(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, AdminRefusesConfig,
                         ::testing::Values(BadFile{"Malformed", "{\"InterFreq\": 3,", "not valid JSON"},
                                           BadFile{"NotAnObject", "[1, 2]", "JSON object"},
                                           BadFile{"MissingKey", "{\"InterFreq\": 3}", "missing key"},
                                           BadFile{"WrongType", R"({"InterFreq": "3"})",
                                                   "\"InterFreq\" must be"}),
                         casename::ByName{});

TEST_F(Admin, ConfigSetReplacesTheDocumentAndShowPrintsIt) {
    DocValue cfg = DocValue::parse(app::DefaultConfigText());
    cfg["InterFreq"] = 9;
    ASSERT_EQ(Run({"config", "set", File("cfg.json", cfg.dump())}), 0) << err.str();
    ASSERT_EQ(Run({"config", "show"}), 0);
    EXPECT_EQ(DocValue::parse(out.str())["InterFreq"], 9);
}

TEST_F(Admin, PlayerRecordsCanBeSetShownAndDeleted) {
    ASSERT_EQ(Run({"player", "set", "abc", File("p.json", kPlayer)}), 0) << err.str();
    ASSERT_EQ(Run({"player", "show", "abc"}), 0);
    EXPECT_EQ(DocValue::parse(out.str())["LengthLevel"], 60);
    EXPECT_EQ(Run({"player", "set", "abc", File("bad.json", R"({"TotalCurrency": 1})")}), 2);
    EXPECT_NE(err.str().find("missing key \"LengthLevel\""), std::string::npos);
    ASSERT_EQ(Run({"player", "delete", "abc"}), 0);
    EXPECT_EQ(Run({"player", "show", "abc"}), 1);
    EXPECT_EQ(Run({"player", "show"}), 2); // nobody signed in on this data path
    EXPECT_EQ(Run({"whoami"}), 1);
    EXPECT_EQ(Run({"events"}), 0);
    EXPECT_EQ(DocValue::parse(out.str()), DocValue::array());
    EXPECT_EQ(Run({"bogus"}), 2);
}
