// A seeded autoplay session through the binary shows the whole loop: runs, banking, purchases of
// Length and Size in turn whenever the coins cover one, and deeper runs after them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include "tests/support/TestFiles.h"

namespace {

// Plays in a child process and judges the session by its trace alone, one JSON object per line.
// The fixed seed and the empty data directory give each run of the test the same start.
TEST(Autopilot, ASeededAutoplaySessionBuysLengthAndSizeInTurnAndDivesDeeperAfterwards) {
    testfiles::TempDir dir("autopilot-buys");
    const std::string trace = dir.path + "/autoplay.jsonl";
    const std::string cmd = "XDG_DATA_HOME=" + dir.path + " " + PINATA_BINARY +
                            " --headless --autoplay --seed 3 --seconds 70 --trace " + trace +
                            " >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::vector<std::string> bought;   // the upgrade buttons the bot tapped, in order
    std::vector<std::string> upgraded; // the level each purchase's transaction raised
    std::vector<double> restingDepths; // where each run's pinata was created
    int banked = 0;
    std::istringstream lines(testfiles::ReadAll(trace));
    for (std::string l; std::getline(lines, l);) {
        const auto j = nlohmann::json::parse(l);
        if (j["k"] == "autopilot" && j["act"] == "tap") {
            const std::string c = j["control"];
            // rfind with position 0 matches only at the start of the name, so this is a prefix
            // test.
            if (c.rfind("Button_Upgrade", 0) == 0) bought.push_back(c);
        } else if (j["k"] == "transaction") {
            EXPECT_EQ(j["outcome"], "ok") << l;
            EXPECT_GE(j["record"]["TotalCurrency"].get<long long>(), 0) << "it buys only what it can pay";
            for (auto& change : j["changes"]) {
                const std::string key = change[0];
                if (key == "LengthLevel" || key == "SizeLevel") upgraded.push_back(key);
                // Counts the positive coin changes, not the coins; a change that takes coins away
                // adds nothing.
                banked += key == "TotalCurrency" && change[1].get<long long>() > 0;
            }
        } else if (j["k"] == "clone" && j["template"] == "Pinata") {
            restingDepths.push_back(j["y"].get<double>());
        }
    }
    ASSERT_GE(bought.size(), 4u);
    for (size_t i = 0; i < bought.size(); ++i)
        EXPECT_EQ(bought[i], i % 2 == 0 ? "Button_UpgradeLength" : "Button_UpgradeSize") << "purchase " << i;
    // Has to stop the test on a mismatch, since the loop below indexes bought by the positions of
    // upgraded.
    ASSERT_EQ(upgraded.size(), bought.size()) << "every tap bought what it tapped";
    // Cuts the five letters of "Level": "LengthLevel" becomes "Length", which gives
    // "Button_UpgradeLength".
    for (size_t i = 0; i < upgraded.size(); ++i)
        EXPECT_EQ("Button_Upgrade" + upgraded[i].substr(0, upgraded[i].size() - 5), bought[i]);
    EXPECT_GE(banked, 2) << "runs banked their earnings";
    ASSERT_GE(restingDepths.size(), 3u);
    // Deeper means a smaller y. Equal depths pass, because a run need not follow a purchase of
    // Length; the last check asks for more than 10 units between the first run and the last.
    for (size_t i = 1; i < restingDepths.size(); ++i)
        EXPECT_LE(restingDepths[i], restingDepths[i - 1]) << "run " << i;
    EXPECT_LT(restingDepths.back(), restingDepths.front() - 10) << "Length bought, deeper runs";
}

} // namespace
