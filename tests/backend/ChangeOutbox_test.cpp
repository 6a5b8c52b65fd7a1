/*
 * Drives ChangeOutbox against real temporary directories, checking what is on disk as well as what
 * the object reports. An entry goes in through Add, becomes a JSON file named after its id, has
 * its outcome told by Settle, and is picked up by Load in another outbox on the same directory,
 * which plays a later launch or a second process. File work can lag behind the calls, so tests
 * call WaitFiles or let the outbox go out of scope before looking at the directory. The failure
 * cases block the directory, damage files or simulate a full disk, then check what RetryWrites
 * recovers.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "backend/ChangeOutbox.h"
#include "tests/support/CaseName.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestFiles.h"

using engine::DocValue;
namespace fs = std::filesystem;

namespace {
ChangeList Banking(int amount) {
    return {{"TotalCurrency", DocValue(amount)}, {"AdNetwork", DocValue("organic")}};
}
} // namespace

TEST(ChangeOutbox, AnEntryOnDiskIsFoundByTheNextLaunchWithItsIdUserAndChanges) {
    testfiles::TempDir tmp("outbox");
    const std::string dir = tmp.path + "/outbox";
    // Declared outside the block because the id must outlive the first outbox, whose end marks the
    // end of the first launch.
    std::string id;
    {
        ChangeOutbox box(dir);
        id = box.Add("player-1", Banking(120));
        ASSERT_EQ(box.size(), 1u);
        EXPECT_EQ(box.memoryOnly(), 0u); // on its way, which is not kept in memory only
        // Settle has three answers: true when the entry was written, false when the write failed,
        // and nullopt when there is no outcome left to tell.
        EXPECT_EQ(box.Settle(id), std::optional<bool>(true));
        EXPECT_EQ(box.Settle(id), std::nullopt); // told once
        EXPECT_TRUE(box.Find(id)->durable);
        EXPECT_FALSE(box.Find(id)->writing);
        EXPECT_EQ(box.memoryOnly(), 0u);
    }
    // The whole listing is compared, so a leftover temporary file would fail here too. An id
    // starts with a hex digit, which sorts before the "s" of sequence.json.
    EXPECT_EQ(testfiles::Listing(dir), (std::vector<std::string>{id + ".json", "sequence.json"}));
    ChangeOutbox next(dir);
    EXPECT_EQ(next.Load(), 1);
    EXPECT_EQ(next.Load(), 0); // known entries are not added twice
    const ChangeOutbox::Entry* e = next.Find(id);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->user, "player-1");
    EXPECT_TRUE(e->fromEarlier);
    EXPECT_EQ(e->changes, Banking(120));
    next.Remove(id);
    EXPECT_EQ(next.size(), 0u);
    EXPECT_EQ(next.Load(), 0); // its file may not be gone yet, but it is not taken up again
    // Remove drops the entry from memory at once but its file may go later; without this wait the
    // listing could still show it.
    next.WaitFiles();
    EXPECT_EQ(testfiles::Listing(dir), std::vector<std::string>{"sequence.json"});
    next.Remove(id); // removed by another process meanwhile: nothing to do
}

TEST(ChangeOutbox, IdsAreDistinctAcrossLaunchesAndProcessesOfADataPathAndRepeatOnACopyOfIt) {
    testfiles::TempDir tmp("outbox");
    const std::string dir = tmp.path + "/outbox", copy = tmp.path + "/copy";
    {
        ChangeOutbox first(dir); // an earlier launch: makes the device number
        (void)first.NextId();
    }
    // The copy must come after the NextId call above, so that it carries the same device number
    // and c starts from the same state as a.
    fs::copy(dir, copy);
    ChangeOutbox a(dir), b(dir), c(copy);
    std::set<std::string> ids;
    std::vector<std::string> fromA, fromCopy;
    for (int i = 0; i < 50; ++i) {
        fromA.push_back(a.NextId());
        ids.insert(fromA.back());
        ids.insert(b.NextId());
        fromCopy.push_back(c.NextId());
    }
    // 50 ids from a plus 50 from b with no clash make 100. Those of c are left out of the set
    // because they repeat a's.
    EXPECT_EQ(ids.size(), 100u);
    // b drew ids from the same directory between a's calls while c had its copy to itself, so
    // equality also shows that b does not shift a's ids.
    EXPECT_EQ(fromA, fromCopy);
    for (const std::string& id : ids)
        ASSERT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_EQ(fromA.front().size(), 32u);
    EXPECT_EQ(ChangeOutbox::RandomId().size(), 32u);
    EXPECT_NE(ChangeOutbox::RandomId(), ChangeOutbox::RandomId());
}

TEST(ChangeOutbox, AnEntryThatCannotBeWrittenStaysInMemoryUntilARetryWritesIt) {
    testfiles::TempDir tmp("outbox");
    // A file where the directory should be: no entry can be written until it goes.
    const std::string dir = tmp.path + "/outbox";
    testfiles::WriteRaw(dir, "in the way");
    ChangeOutbox box(dir);
    const std::string id = box.Add("p", Banking(5));
    EXPECT_EQ(box.Settle(id), std::optional<bool>(false));
    EXPECT_FALSE(box.Find(id)->durable);
    EXPECT_EQ(box.memoryOnly(), 1u);
    EXPECT_FALSE(box.RetryWrites());
    // With the blocking file gone the path is free, and the outbox has to create the directory
    // itself during the retry.
    fs::remove(dir);
    std::vector<std::string> written;
    EXPECT_TRUE(box.RetryWrites(&written));
    EXPECT_EQ(written, std::vector<std::string>{id});
    EXPECT_TRUE(box.Find(id)->durable);
    // The first outbox is still alive, so finding the entry here shows that the retry itself put
    // it on disk.
    ChangeOutbox next(dir);
    EXPECT_EQ(next.Load(), 1);
}

TEST(ChangeOutbox, ADamagedEntryIsKeptAsideAndAnInterruptedWriteIsIgnored) {
    testfiles::TempDir tmp("outbox");
    const std::string dir = tmp.path + "/outbox";
    fs::create_directories(dir);
    const std::string good = ChangeOutbox::RandomId(), bad = ChangeOutbox::RandomId();
    ChangeOutbox::Entry e;
    e.id = good;
    e.user = "p";
    e.changes = Banking(7);
    testfiles::WriteRaw(dir + "/" + good + ".json", ChangeOutbox::Serialize(e));
    // The text breaks off inside the "changes" key, as a half-written file would, although its id
    // is whole and matches the file name.
    testfiles::WriteRaw(dir + "/" + bad + ".json", R"({"id": ")" + bad + R"(", "user": "p", "chan)");
    testfiles::WriteRaw(dir + "/" + good + ".json.tmp.AbC123", "{\"id\"");
    ChangeOutbox box(dir);
    EXPECT_EQ(box.Load(), 1);
    EXPECT_NE(box.Find(good), nullptr);
    EXPECT_EQ(box.Find(bad), nullptr);
    EXPECT_TRUE(fs::exists(dir + "/" + bad + ".json.damaged"));
    EXPECT_TRUE(fs::exists(dir + "/" + good + ".json.tmp.AbC123")); // recent: maybe another process's write
}

struct ParseCase {
    const char* name;
    const char* text;
};
using casename::PrintTo;
class ChangeOutboxParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ChangeOutboxParse, RefusesAnEntryWithoutItsParts) {
    // Any exception type will do; what counts is that no partly filled entry is returned.
    EXPECT_ANY_THROW(ChangeOutbox::Parse(GetParam().text));
}

// The last two cases carry a full 32-digit id, so that the id cannot be the reason for refusal.
// "[[1]]" holds one element where a change needs a name and a value.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeOutboxParse,
    ::testing::Values(ParseCase{"NotJson", "{"}, ParseCase{"NoId", R"({"user": "p", "changes": []})"},
                      ParseCase{"ShortId", R"({"id": "abc", "user": "p", "changes": []})"},
                      ParseCase{"NoChanges", R"({"id": "0123456789abcdef0123456789abcdef", "user": "p"})"},
                      ParseCase{
                          "NotAPair",
                          R"({"id": "0123456789abcdef0123456789abcdef", "user": "p", "changes": [[1]]})"}),
    casename::ByName{});

TEST(ChangeOutbox, ASettledEntryIsWholeOnDiskBeforeItsSyncAndOneWhoseSyncFailsIsWrittenAgain) {
    testfiles::TempDir tmp("outbox");
    const std::string dir = tmp.path + "/outbox";
    ChangeOutbox box(dir);
    const std::string id = box.Add("p", Banking(9));
    ASSERT_EQ(box.Settle(id), std::optional<bool>(true));
    // Before its sync is due, as a process killed now would leave it.
    ChangeOutbox other(dir);
    EXPECT_EQ(other.Load(), 1);
    ASSERT_NE(other.Find(id), nullptr);
    EXPECT_EQ(other.Find(id)->changes, Banking(9));
    {
        // The disk fills before the file is synced: the entry counts as kept in memory only
        // once the outbox is asked again, and a retry puts it back when there is room.
        testenv::ScopedEnv full("PINATA_TEST_DISK_FULL", "1");
        // Makes the pending sync happen now, while the variable is still set, so that the failure
        // falls inside this block.
        box.WaitFiles();
        EXPECT_FALSE(box.RetryWrites());
        EXPECT_FALSE(box.Find(id)->durable);
        EXPECT_EQ(box.memoryOnly(), 1u);
    }
    EXPECT_TRUE(box.RetryWrites());
    box.WaitFiles();
    // The rewritten file has a sync of its own, and a failed sync shows only when the outbox is
    // asked again, hence the second call.
    EXPECT_TRUE(box.RetryWrites());
    EXPECT_TRUE(box.Find(id)->durable);
    EXPECT_TRUE(fs::exists(dir + "/" + id + ".json"));
}

TEST(ChangeOutbox, AFileAnotherProcessAppliedAndRemovedIsNotAFailedSync) {
    testfiles::TempDir tmp("outbox");
    const std::string dir = tmp.path + "/outbox";
    ChangeOutbox box(dir);
    const std::string id = box.Add("p", Banking(4));
    ASSERT_EQ(box.Settle(id), std::optional<bool>(true));
    // Plays the other process: the file vanishes after it was written but before its sync.
    // Treating that as a failure would write the file again, and a later launch would load a
    // change already applied.
    fs::remove(dir + "/" + id + ".json");
    box.WaitFiles();
    EXPECT_TRUE(box.RetryWrites());
    EXPECT_TRUE(box.Find(id)->durable);
    EXPECT_FALSE(fs::exists(dir + "/" + id + ".json")); // not brought back
}

TEST(ChangeOutbox, AnEntryAppliedBeforeItsSyncIsRemovedAndNotBroughtBack) {
    testfiles::TempDir tmp("outbox");
    const std::string dir = tmp.path + "/outbox";
    ChangeOutbox box(dir);
    const std::string id = box.Add("p", Banking(3));
    // No Settle comes first, so the outbox has to cope with a removal while the entry is still on
    // its way.
    box.Remove(id);
    box.WaitFiles();
    EXPECT_TRUE(box.RetryWrites());
    EXPECT_EQ(box.size(), 0u);
    EXPECT_EQ(testfiles::Listing(dir), std::vector<std::string>{"sequence.json"});
}

TEST(ChangeOutbox, AnEntryNobodySettledStillLandsBeforeTheOutboxGoes) {
    testfiles::TempDir tmp("outbox");
    const std::string dir = tmp.path + "/outbox";
    std::vector<std::string> ids;
    {
        ChangeOutbox box(dir);
        for (int i = 0; i < 3; ++i)
            ids.push_back(box.Add("p", Banking(i)));
    }
    // The first outbox was destroyed without Settle or WaitFiles, so finding all three entries
    // shows that its destructor finishes pending writes.
    ChangeOutbox next(dir);
    EXPECT_EQ(next.Load(), 3);
    for (const std::string& id : ids)
        ASSERT_NE(next.Find(id), nullptr);
}

TEST(ChangeOutbox, WaitFilesSettlesTheEntriesOnTheirWay) {
    testfiles::TempDir tmp("outbox");
    ChangeOutbox box(tmp.path + "/outbox");
    const std::string id = box.Add("p", Banking(2));
    box.WaitFiles();
    EXPECT_TRUE(box.Find(id)->durable);
    EXPECT_FALSE(box.Find(id)->writing);
    // WaitFiles has already taken in the outcome, which leaves Settle nothing to tell.
    EXPECT_EQ(box.Settle(id), std::nullopt);
}

// A save whose commit is on its way hands its file over with a delay: applied before then, the
// change never makes a file; otherwise the file lands when due, or at once when asked for.
TEST(ChangeOutbox, AFileHandedOverWithADelayIsMadeOnlyIfTheChangeIsStillThereWhenItIsDue) {
    using std::chrono::milliseconds;
    enum class Then { Removed, LeftToLand, Settled, OutboxGone, WaitedFor, AskedForAtOnce };
    const struct {
        const char* name;
        Then then;
        bool fileAfter;
    } cases[] = {
        {"applied before it is due", Then::Removed, false},
        {"left alone until it is due", Then::LeftToLand, true},
        {"settled before it is due", Then::Settled, true},
        {"the outbox closed before it is due", Then::OutboxGone, true},
        {"WaitFiles before it is due", Then::WaitedFor, true},
        {"handed over again without a delay", Then::AskedForAtOnce, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testfiles::TempDir tmp("outbox");
        const std::string dir = tmp.path + "/outbox";
        std::string id;
        {
            ChangeOutbox box(dir);
            id = box.Add("p", Banking(7));
            // Ten minutes is far longer than the test runs, so a file that appears in those cases
            // was brought about by the step under test and not by the delay running out.
            const milliseconds delay = c.then == Then::LeftToLand ? milliseconds(50) : milliseconds(600000);
            box.Write(id, delay);
            // If this replaced the earlier due time, the 50 ms case would wait fifteen minutes and
            // fail its poll.
            box.Write(id, milliseconds(900000)); // a later hand-over does not put it off
            const std::string file = dir + "/" + id + ".json";
            EXPECT_FALSE(fs::exists(file));
            switch (c.then) {
            case Then::Removed:
                box.Remove(id);
                box.WaitFiles();
                break;
            case Then::LeftToLand:
                // Polls for up to 500 x 10 ms, about five seconds, so a slow machine passes while
                // a file that never lands still ends the loop.
                for (int i = 0; i < 500 && !fs::exists(file); ++i)
                    std::this_thread::sleep_for(milliseconds(10));
                EXPECT_TRUE(fs::exists(file));
                EXPECT_EQ(box.Settle(id), std::optional<bool>(true));
                break;
            case Then::Settled:
                EXPECT_EQ(box.Settle(id), std::optional<bool>(true));
                EXPECT_TRUE(fs::exists(file));
                break;
            case Then::OutboxGone:
                // Nothing to do here: the outbox is destroyed at the end of the enclosing block,
                // and that has to write the file.
                break;
            case Then::WaitedFor:
                box.WaitFiles();
                EXPECT_TRUE(box.Find(id)->durable);
                break;
            case Then::AskedForAtOnce:
                box.Write(id);
                EXPECT_EQ(box.Settle(id), std::optional<bool>(true));
                break;
            }
        }
        // Checked after the outbox is gone, so the removed case also shows that closing does not
        // write a change that was already applied.
        EXPECT_EQ(fs::exists(dir + "/" + id + ".json"), c.fileAfter);
    }
}
