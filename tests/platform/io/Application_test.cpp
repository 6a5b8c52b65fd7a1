/*
 * Runs the process-level services against a throwaway folder and a temporarily changed
 * environment: where data and the desktop lie, which URLs may be opened, and which variables child
 * programs receive. Folder tests point HOME and the XDG variables into the fixture's directory,
 * call Application, and compare paths. URL tests read the outcome from the engine's trace instead
 * of starting a program. Environment changes affect the whole process, so each one is held by a
 * scoped object that undoes it when the test ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <stdlib.h>

#include "platform/engine/Engine.h"
#include "platform/io/Application.h"
#include "tests/support/CaseName.h"

using namespace engine;
namespace fs = std::filesystem;

namespace {
// Sets (or with nullopt unsets) a variable for one test and puts the old value back after.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        // The old value is copied into a string before the change, because setenv or unsetenv may
        // invalidate the pointer getenv returned. A variable that was set but empty is remembered
        // as an empty string, which differs from one that was unset.
        if (const char* old = getenv(name)) old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    // A copy would restore the variable a second time, possibly over a later change.
    ScopedEnv(const ScopedEnv&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

std::string MakeTempDir() {
    // mkdtemp replaces the six X characters in place, so the template is copied into a writable
    // buffer that ends in a null byte.
    std::string tmpl = ::testing::TempDir() + "application_test.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    return buf.data();
}

struct ApplicationTest : ::testing::Test {
    std::string dir = MakeTempDir();
    // The test body's locals are gone by now, so an engine or ScopedEnv made there no longer needs
    // the folder.
    ~ApplicationTest() override { fs::remove_all(dir); }
};
} // namespace

struct DataPathCase {
    const char* name;
    std::optional<std::string> xdgDataHome; // relative to the test dir when not absolute-looking
    std::string expectedBase;               // relative to the test dir
};
using casename::PrintTo;

class PersistentDataPathTest : public ApplicationTest, public ::testing::WithParamInterface<DataPathCase> {};

TEST_P(PersistentDataPathTest, FollowsXdgDataHomeOrFallsBackToHomeAndIsCreatedPrivate) {
    const DataPathCase& c = GetParam();
    std::optional<std::string> xdg = c.xdgDataHome;
    // Only a value with a leading slash is moved under the test folder: "/xdg" becomes dir +
    // "/xdg", while "rel/data" and "" reach the code unchanged and must lead to the HOME fallback.
    if (xdg && xdg->starts_with("/")) *xdg = dir + *xdg;
    ScopedEnv home("HOME", dir + "/home");
    ScopedEnv data("XDG_DATA_HOME", xdg);

    const std::string path = Application::persistentDataPath();
    EXPECT_EQ(path, dir + c.expectedBase + "/" + Application::identifier());
    ASSERT_TRUE(fs::is_directory(path));
    // Masking with all permission bits and comparing with owner_all demands exactly 0700, so
    // access for group or others fails the test.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_all);
}

INSTANTIATE_TEST_SUITE_P(Env, PersistentDataPathTest,
                         ::testing::Values(DataPathCase{"XdgDataHome", "/xdg", "/xdg"},
                                           DataPathCase{"Unset", std::nullopt, "/home/.local/share"},
                                           DataPathCase{"Empty", "", "/home/.local/share"},
                                           DataPathCase{"RelativeIsIgnored", "rel/data",
                                                        "/home/.local/share"}),
                         casename::ByName{});

TEST_F(ApplicationTest, PersistentDataPathIsTheEnginesWhenItHasOne) {
    ScopedEnv data("XDG_DATA_HOME", dir + "/xdg");
    // The engine is never passed to Application, yet while it lives its data path must win over
    // XDG_DATA_HOME, and the folder must exist afterwards.
    Engine e{EngineOptions{.dataPath = dir + "/engine-data"}};
    EXPECT_EQ(Application::persistentDataPath(), dir + "/engine-data");
    EXPECT_TRUE(fs::is_directory(dir + "/engine-data"));
}

struct DesktopCase {
    const char* name;
    std::optional<std::string> userDirs; // user-dirs.dirs content; nullopt: no file
    std::string expected;                // "~" stands for $HOME
};

class DesktopFolderTest : public ApplicationTest, public ::testing::WithParamInterface<DesktopCase> {};

TEST_P(DesktopFolderTest, ComesFromUserDirsWithHomeExpandedElseHomeDesktop) {
    const DesktopCase& c = GetParam();
    const std::string home = dir + "/home", config = dir + "/config";
    ScopedEnv h("HOME", home);
    ScopedEnv cfg("XDG_CONFIG_HOME", config);
    // This variable takes precedence over the file, so a value from the developer's own session
    // would hide what the case tests.
    ScopedEnv desk("XDG_DESKTOP_DIR", std::nullopt);
    fs::create_directories(config);
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // it is read.
    if (c.userDirs) std::ofstream(config + "/user-dirs.dirs") << *c.userDirs;

    std::string expected = c.expected;
    // Turns "~/b" into home + "/b", since the folder's name is known only at run time.
    if (expected.starts_with("~")) expected = home + expected.substr(1);
    EXPECT_EQ(Application::desktopFolder(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, DesktopFolderTest,
    ::testing::Values(DesktopCase{"Typical",
                                  "# written by the desktop\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
                                  "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n",
                                  "~/Schreibtisch"},
                      DesktopCase{"Absolute", "XDG_DESKTOP_DIR=\"/srv/desk/\"\n", "/srv/desk"},
                      DesktopCase{"BracedHomeAndEscapedQuote",
                                  "  XDG_DESKTOP_DIR=\"${HOME}/My \\\"Desk\\\"\"", "~/My \"Desk\""},
                      DesktopCase{"LastAssignmentWins",
                                  "XDG_DESKTOP_DIR=\"$HOME/a\"\nXDG_DESKTOP_DIR=\"$HOME/b\"\n", "~/b"},
                      DesktopCase{"CommentedOut", "#XDG_DESKTOP_DIR=\"$HOME/hidden\"\n", "~/Desktop"},
                      DesktopCase{"RelativeIsIgnored", "XDG_DESKTOP_DIR=\"desk\"\n", "~/Desktop"},
                      DesktopCase{"SimilarNameIsNotIt", "XDG_DESKTOP_DIRS=\"$HOME/other\"\n", "~/Desktop"},
                      DesktopCase{"UnclosedQuote", "XDG_DESKTOP_DIR=\"$HOME/oops\n", "~/Desktop"},
                      DesktopCase{"NoFile", std::nullopt, "~/Desktop"}),
    casename::ByName{});

TEST_F(ApplicationTest, DesktopFolderFromTheEnvironmentComesFirst) {
    // The config folder is the test folder itself, so a valid file entry is really there to be
    // passed over.
    ScopedEnv cfg("XDG_CONFIG_HOME", dir);
    std::ofstream(dir + "/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"/from/file\"\n";
    ScopedEnv desk("XDG_DESKTOP_DIR", "/from/env");
    EXPECT_EQ(Application::desktopFolder(), "/from/env");
}

struct OpenUrlTest : ::testing::Test {
    // Declared before the engine, so the switch is set before the engine starts and restored only
    // after it is gone.
    ScopedEnv noOpen{"PINATA_NO_OPEN_URL", "1"};
    Engine e;
    std::vector<std::string> opened, errors;
    OpenUrlTest() {
        e.trace().SetListener([this](const nlohmann::json& ev) {
            if (ev["k"] == "open_url") opened.push_back(ev["url"]);
            if (ev["k"] == "log" && ev["level"] == "error") errors.push_back(ev["text"]);
        });
    }
};

TEST_F(OpenUrlTest, RefusesUrlsThatAreEmptyLookLikeOptionsOrHoldControlCharacters) {
    for (const char* url : {"", "-x", "--help", "https://example.org/\nrm"}) {
        SCOPED_TRACE(url);
        // Cleared for each URL so that exactly one error is demanded per refusal; opened is left
        // to collect over the whole loop and must still be empty after it.
        errors.clear();
        EXPECT_FALSE(Application::OpenURL(url));
        EXPECT_EQ(errors.size(), 1u);
    }
    EXPECT_TRUE(opened.empty());
}

TEST_F(OpenUrlTest, AcceptedUrlIsTracedAndNothingStartsWhenOpeningIsSwitchedOff) {
    EXPECT_TRUE(Application::OpenURL("https://example.org/privacy?a=1&b=-2"));
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/privacy?a=1&b=-2"});
    EXPECT_TRUE(errors.empty());
}

TEST_F(ApplicationTest, AVariableSetForThisProcessOnlyIsNotHandedToProgramsItStarts) {
    // Unset first, so the call below finds no value of the user's; the destructor also removes
    // what that call sets.
    ScopedEnv own{"PINATA_TEST_OWN", std::nullopt};
    // This name begins with the whole of the other name, so dropping entries by prefix without
    // comparing up to the "=" would lose it.
    ScopedEnv longer{"PINATA_TEST_OWN_TOO", "kept"};
    ScopedEnv users{"PINATA_TEST_USERS", "theirs"};
    EXPECT_TRUE(Application::SetEnvForThisProcess("PINATA_TEST_OWN", "ours"));
    EXPECT_STREQ(getenv("PINATA_TEST_OWN"), "ours");
    // What the user set stays, for this process and for what it starts.
    EXPECT_FALSE(Application::SetEnvForThisProcess("PINATA_TEST_USERS", "ours"));
    EXPECT_STREQ(getenv("PINATA_TEST_USERS"), "theirs");

    const std::vector<std::string> env = Application::EnvironmentForChildren();
    auto has = [&](const std::string& entry) {
        return std::find(env.begin(), env.end(), entry) != env.end();
    };
    EXPECT_FALSE(has("PINATA_TEST_OWN=ours"));
    EXPECT_TRUE(has("PINATA_TEST_OWN_TOO=kept"));
    EXPECT_TRUE(has("PINATA_TEST_USERS=theirs"));
}
