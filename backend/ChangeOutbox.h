#pragma once
// Changes a player earned that are not yet in the record: one small file per change in
// "<data path>/outbox", so a change survives a failed transaction, a full disk, a crash or a kill
// until a transaction has applied it. Each change carries an id made here; the record keeps the
// ids it has applied (CloudSaveSystem), so a change retried after a crash between its commit and
// the removal of its file is applied once.
//
// Entry files are written whole (AtomicFile) under their own random names, so two processes of the
// same player never overwrite each other's entries. A new entry's file is written by a thread of
// the outbox's own once the save hands it over (Write), at once or after a delay: a save whose
// commit is on its way hands it over with kWriteDelay, and its file is only made if the commit has
// not landed by then (a file made beside the commit goes to the disk with it, and the commit waits
// for it). Settle says when it has landed, whole, and from then on it survives the process being
// killed. It is synced to disk kSyncDelay later, unless the change was applied by then: syncing
// both at once makes the commit wait behind the outbox's file in the journal. Main thread only.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/sdk/BackendSdk.h"

// (record value name, loosely typed value): integers and floats are deltas, booleans and texts replace.
using ChangeList = std::vector<std::pair<std::string, engine::DocValue>>;

class ChangeOutbox {
public:
    static constexpr std::chrono::milliseconds kSyncDelay{250};
    // About a frame: a change whose commit is on its way is in memory only for as long as a change
    // earned in the frame before the call.
    static constexpr std::chrono::milliseconds kWriteDelay{16};

    struct Entry {
        std::string id;
        std::string user; // the player whose record the change is for
        ChangeList changes;
        bool durable = false;     // its file is on disk; false: kept in memory only (the write failed)
        bool writing = false;     // its file is to be written or on its way: Settle tells how it went
        bool handed = false;      // ... and given to the file thread
        bool inFlight = false;    // a transaction routine holds it now
        int failures = 0;         // attempts that did not apply it
        double retryAt = 0;       // real clock: not tried again before this
        bool fromEarlier = false; // found on disk, left by an earlier launch or another process
    };

    // dir: the outbox directory, created when the first entry is written.
    explicit ChangeOutbox(std::string dir);
    // Removes the files of the entries already applied before it returns.
    ~ChangeOutbox();
    ChangeOutbox(const ChangeOutbox&) = delete;
    ChangeOutbox& operator=(const ChangeOutbox&) = delete;

    const std::string& dir() const { return dir_; }

    // A new id of 32 hexadecimal digits, unique to this data path and launch: the data path's own
    // random device number, a launch number claimed from "sequence.json" under a lock on the
    // directory (so two processes never get the same one), and a count within the launch. Made
    // from the data alone, so two seeded runs from copies of the same data trace the same ids.
    // Where the sequence cannot be kept (a full disk), ids come from the random source.
    std::string NextId();
    // 32 hexadecimal digits from the system's random source.
    static std::string RandomId();

    // Keeps a new change in memory; its file is written once handed over (Write, Settle). Its id.
    std::string Add(const std::string& user, ChangeList changes);
    // Hands the file of an entry given to Add to the outbox's thread, to be written after delay
    // (unless Remove comes first). Once; a later call can only bring the write forward.
    void Write(const std::string& id, std::chrono::milliseconds delay = {});
    // Write, then until the file has been written or has failed to be (kept in memory then, and
    // written again by RetryWrites). True: it is on disk; false: in memory only; none when there
    // is no such write to wait for (settled before, or no such entry).
    std::optional<bool> Settle(const std::string& id);
    // Claims the launch's number (NextId), then reads the entries on disk that are not known yet. A file that
    // cannot be parsed is moved aside to "<name>.damaged" (never deleted) with an error in the log. The
    // number of entries added.
    int Load();
    // Takes back the entries whose files could not be synced, then tries again to write entries
    // that are kept in memory only (the ids written now go to *written); true when none is left.
    bool RetryWrites(std::vector<std::string>* written = nullptr);
    // The change is in the record: its entry goes from memory now and from disk soon after, on a
    // thread of the outbox's own (an unlink can wait behind the file system's journal, and a save
    // should not); a file still waiting for its delay is never made. A file a kill leaves behind is
    // retried and recognised as applied.
    void Remove(const std::string& id);
    // Until the files of new entries are on disk (settled) and those of removed entries are gone
    // (tests, operator tools).
    void WaitFiles();

    Entry* Find(const std::string& id);
    const std::vector<Entry>& entries() const { return entries_; }
    size_t size() const { return entries_.size(); }
    size_t memoryOnly() const;

    // An entry's file content, and the entry read back from it (throws on anything else).
    static std::string Serialize(const Entry& e);
    static Entry Parse(const std::string& text);

private:
    bool Write(Entry& e);
    // The file of an entry, whole under its name; thread-safe.
    bool WriteFile(const Entry& e, std::string* error) const;
    void QueueSync(const std::string& id); // with the lock held
    void TakeWritten(const std::string& id, const std::string& error);
    std::string PathOf(const std::string& id) const { return dir_ + "/" + id + ".json"; }

    bool ClaimLaunch();
    void FileWork();
    void StartFileWork(); // with the lock held
    bool RemovalPending(const std::string& id);
    using WriteQueue = std::deque<std::pair<std::chrono::steady_clock::time_point, Entry>>;
    WriteQueue::iterator QueuedWrite(const std::string& id); // with the lock held

    std::string dir_;
    std::vector<Entry> entries_;
    bool claimed_ = false; // the launch number was claimed (or could not be)
    std::string device_;   // 16 hex digits; empty: ids are random
    uint32_t launch_ = 0, count_ = 0;

    // Shared with the file thread.
    std::mutex removeMutex_;
    std::condition_variable removeWake_, removeDone_;
    std::condition_variable written_;
    WriteQueue toWrite_;                                         // new entries: go first, when due
    std::vector<std::pair<std::string, std::string>> writeDone_; // id, and why it failed (or empty)
    std::deque<std::string> toRemove_;                           // ids whose files go next
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> toSync_; // when due
    bool hurry_ = false;                    // WaitFiles: every sync is due now
    std::set<std::string> removing_;        // ids queued or being removed
    size_t pendingJobs_ = 0;                // queued or running
    std::vector<std::string> removeErrors_; // logged from the main thread
    std::vector<std::string> syncFailed_;   // ids whose file may not be on disk
    bool stopRemoving_ = false;
    std::thread remover_; // started with the first job
};
