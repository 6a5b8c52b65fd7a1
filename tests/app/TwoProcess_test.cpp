// Two processes of the same player on one data path: a long autoplay with purchases, beside
// repeated short launches (each reads the record at start-up and writes it back) and two purchases
// started at the same moment. Whatever interleaves, the record ends as the sum of every committed
// change. PINATA_SOAK_ROUNDS sets the number of rounds (scripts/soak.sh runs 20).
#include <gtest/gtest.h>

#include <fstream>

#include "services/AntiTamperGuard.h"
#include "tests/support/SaveLedger.h"
#include "tests/support/TestFiles.h"

using namespace saveledger;

TEST(TwoProcesses, ShortLaunchesAndSimultaneousPurchasesBesideAnAutoplayLoseNoCommit) {
    const int rounds = CountFromEnv("PINATA_SOAK_ROUNDS", 3);
    testfiles::TempDir home("twoproc");
    const std::string script = WritePurchaseScript(home.path + "/purchases.jsonl", 60);
    const std::string buyOnce = home.path + "/buy-once.jsonl";
    std::ofstream(buyOnce) << R"({"do": "wait", "control": "Button_UpgradeSize", "seconds": 10})"
                              "\n"
                           << R"({"do": "press", "control": "Button_UpgradeSize"})"
                              "\n"
                           << R"({"do": "run", "seconds": 2})"
                              "\n"
                           << R"({"do": "quit"})"
                              "\n";
    int lost = 0, commits = 0;
    for (int r = 0; r < rounds; ++r) {
        const std::string xdg = home.path + "/round-" + std::to_string(r), traces = xdg + "-traces";
        fs::create_directories(traces);
        const std::string data = DataPathUnder(xdg);
        // The account, the record and the consent answer, then coins enough for every purchase.
        ASSERT_EQ(RunToEnd(xdg, {"--headless", "--autoplay", "--seconds", "3"}), 0);
        ASSERT_EQ(PendingEntries(data), 0);
        json record = StoredRecord(data);
        ASSERT_FALSE(record.is_null());
        {
            engine::EmbeddedStore store(engine::EmbeddedStore::DefaultPath(data));
            const std::string path = "GameData/" + engine::EmbeddedBackend::ReadKeptAccount(data)->userId;
            engine::DocValue doc = store.Get(path).value.fields;
            doc["TotalCurrency"] = 1000000;
            doc[CloudSaveSystem::kAppliedChangesField] = engine::DocValue::array();
            ASSERT_TRUE(store.Set(path, AntiTamperGuard::Sealed(doc, data), false).ok());
            record = json::parse(doc.dump());
        }
        const json start = IntegersOf(record);

        std::vector<std::string> traceFiles;
        auto trace = [&](const std::string& name) {
            traceFiles.push_back(traces + "/" + name + ".jsonl");
            return traceFiles.back();
        };
        const pid_t autoplay =
            Spawn(xdg, {"--headless", "--autoplay", "--seconds", "40", "--seed", std::to_string(r),
                        "--script", script, "--trace", trace("autoplay")});
        ASSERT_GT(autoplay, 0);
        // Two purchases at once, then short launches for as long as the autoplay runs.
        const pid_t buyA = Spawn(xdg, {"--headless", "--script", buyOnce, "--trace", trace("buy-a")});
        const pid_t buyB = Spawn(xdg, {"--headless", "--script", buyOnce, "--trace", trace("buy-b")});
        EXPECT_EQ(Wait(buyA), 0);
        EXPECT_EQ(Wait(buyB), 0);
        int autoplayExit = -1;
        for (int i = 0; i < 40; ++i) {
            EXPECT_EQ(RunToEnd(xdg, {"--headless", "--seconds", "1", "--trace",
                                     trace("short-" + std::to_string(i))}),
                      0);
            int status = 0;
            if (::waitpid(autoplay, &status, WNOHANG) == autoplay) {
                autoplayExit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
        }
        if (autoplayExit < 0) autoplayExit = Wait(autoplay);
        EXPECT_EQ(autoplayExit, 0);
        // A last launch applies what contention left pending.
        ASSERT_EQ(RunToEnd(xdg, {"--headless", "--seconds", "10", "--trace", trace("drain")}), 0);

        Ledger ledger;
        for (const std::string& t : traceFiles)
            ledger.ReadTrace(t);
        record = StoredRecord(data);
        ledger.ReadApplied(record);
        EXPECT_TRUE(ledger.unknown().empty());
        commits += static_cast<int>(ledger.committed());
        if (IntegersOf(record) != ledger.Expected(start)) {
            ++lost;
            ADD_FAILURE() << "round " << r << ": the record " << IntegersOf(record).dump()
                          << " is not the committed " << ledger.Expected(start).dump();
        }
        EXPECT_TRUE(ledger.Uncommitted().empty()) << "round " << r;
        // No run is killed: every change asked for was kept on disk or saved.
        const Ledger::Unkept unkept = ledger.UnkeptChanges();
        EXPECT_EQ(unkept.lostToTheKill + unkept.letGo.size(), 0u) << "round " << r;
        EXPECT_EQ(PendingEntries(data), 0);
        const DataPathCheck check = CheckDataPath(data);
        EXPECT_TRUE(check.storeSound) << check.storeProblem;
        EXPECT_TRUE(check.unreadable.empty()) << check.unreadable.front();
    }
    const std::string summary = "rounds " + std::to_string(rounds) + ", committed changes " +
                                std::to_string(commits) + ", rounds with a lost commit " +
                                std::to_string(lost);
    RecordProperty("summary", summary);
    std::printf("TwoProcesses: %s\n", summary.c_str());
}
