// The game killed at random moments while it plays and buys: the store stays sound, every file of
// the data path parses, and the record always equals the sum of the changes committed so far. The
// full loop (300 kills) runs with PINATA_SOAK_KILLS=300 (scripts/soak.sh).
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <random>
#include <thread>

#include "tests/support/SaveLedger.h"
#include "tests/support/TestFiles.h"

using namespace saveledger;

TEST(KillLoop, AKilledGameLeavesASoundStoreAndTheSumOfItsCommittedChanges) {
    const int kills = CountFromEnv("PINATA_SOAK_KILLS", 20);
    testfiles::TempDir home("killloop");
    const std::string traces = home.path + "/traces";
    fs::create_directories(traces);
    const std::string data = DataPathUnder(home.path + "/xdg");
    const std::string script = WritePurchaseScript(home.path + "/purchases.jsonl", 600);
    std::mt19937 rng(20260101u + static_cast<unsigned>(kills));
    // Most kills land in play; some in start-up, where the record is read and written back.
    std::uniform_int_distribution<int> killAfterMs(50, 2500);

    Ledger ledger;
    const json start = StartingRecord();
    int done = 0, corrupt = 0, mismatched = 0;
    for (int i = 0; i < kills; ++i) {
        const std::string trace = traces + "/run-" + std::to_string(i) + ".jsonl";
        const pid_t pid =
            Spawn(home.path + "/xdg", {"--headless", "--autoplay", "--seconds", "600", "--seed",
                                       std::to_string(i), "--script", script, "--trace", trace});
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs(rng)));
        ::kill(pid, SIGKILL);
        const int rc = Wait(pid);
        ASSERT_TRUE(rc == 128 + SIGKILL || rc == 0) << "run " << i << " ended with " << rc;
        ++done;

        const DataPathCheck check = CheckDataPath(data);
        if (!check.storeSound || !check.unreadable.empty()) {
            ++corrupt;
            ADD_FAILURE() << "after kill " << i << ": " << check.storeProblem
                          << (check.unreadable.empty() ? "" : " " + check.unreadable.front());
        }
        ledger.ReadTrace(trace);
        ledger.ReadOutbox(data);
        const json record = StoredRecord(data);
        if (record.is_null()) continue; // killed before the first record was made
        ledger.ReadApplied(record);
        EXPECT_TRUE(ledger.unknown().empty())
            << "after kill " << i << ": a change applied with no trace of it";
        if (IntegersOf(record) != ledger.Expected(start)) {
            ++mismatched;
            ADD_FAILURE() << "after kill " << i << ": the record " << IntegersOf(record).dump()
                          << " is not the committed " << ledger.Expected(start).dump();
        }
    }

    // A last, uninterrupted launch applies whatever the kills left in the outbox, and plays and buys
    // too, so the loop has commits to account for even when a slow machine lets every kill land early.
    const std::string last = traces + "/last.jsonl";
    ASSERT_EQ(RunToEnd(home.path + "/xdg",
                       {"--headless", "--autoplay", "--seconds", "20", "--script", script, "--trace", last}),
              0);
    ledger.ReadTrace(last);
    const json record = StoredRecord(data);
    ASSERT_FALSE(record.is_null());
    ledger.ReadApplied(record);
    const DataPathCheck check = CheckDataPath(data);
    EXPECT_TRUE(check.storeSound) << check.storeProblem;
    EXPECT_TRUE(check.unreadable.empty());
    EXPECT_EQ(IntegersOf(record), ledger.Expected(start));
    EXPECT_TRUE(ledger.Uncommitted().empty()) << ledger.Uncommitted().size() << " earned changes never saved";
    const Ledger::Unkept unkept = ledger.UnkeptChanges();
    EXPECT_TRUE(unkept.letGo.empty())
        << unkept.letGo.size() << " changes neither kept on disk nor saved although their run went on";
    EXPECT_EQ(PendingEntries(data), 0);
    EXPECT_GT(ledger.commitLines(), 0);

    const std::string summary =
        "kills " + std::to_string(done) + ", corrupt stores " + std::to_string(corrupt) +
        ", records off the committed sum " + std::to_string(mismatched) + ", committed changes " +
        std::to_string(ledger.committed()) +
        " (re-applied after a kill and recognised: " + std::to_string(ledger.appliedBeforeLines()) +
        "), earned changes never saved " + std::to_string(ledger.Uncommitted().size()) +
        ", changes a kill took before their file landed " + std::to_string(unkept.lostToTheKill) +
        ", temp files of interrupted writes left " + std::to_string(check.interruptedWrites);
    RecordProperty("summary", summary);
    std::printf("KillLoop: %s\n", summary.c_str());
}
