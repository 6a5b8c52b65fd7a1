/*
 * Keeps changes in memory and mirrors them as files through one background thread. Add puts an
 * entry in entries_, Write queues a copy of it for the thread, FileWork writes the file and queues
 * its later sync, and Settle brings the outcome back to the entry; Remove drops the entry and
 * cancels or undoes the file work. The thread does not touch entries_, which belongs to the
 * caller's thread, while the queues, results and flags they share are guarded by removeMutex_.
 * pendingJobs_ counts jobs queued or running, so each queue change must adjust it under the same
 * lock.
 */
#include "backend/ChangeOutbox.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/Log.h"
#include "platform/io/AtomicFile.h"

using engine::DocValue;
using engine::Log;

namespace {
// Capital letters are refused, in line with what RandomId and NextId produce.
bool IsId(const std::string& s) {
    return s.size() == 32 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

bool EndsWith(const std::string& s, const std::string& tail) {
    // The length is tested first because the unsigned subtraction would wrap round for a shorter
    // string.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A write killed before its rename leaves its temp file; one this old is nobody's write any more.
constexpr time_t kStaleTempSeconds = 600;
} // namespace

ChangeOutbox::ChangeOutbox(std::string dir) : dir_(std::move(dir)) {}

ChangeOutbox::~ChangeOutbox() {
    // Entries not yet handed over are queued now, and delayed ones are brought forward. This comes
    // before the stop flag, since the thread leaves as soon as it sees that flag with its queues
    // empty.
    for (const Entry& e : entries_)
        if (e.writing) Write(e.id); // (a change given is kept, whatever became of its save)
    {
        std::lock_guard<std::mutex> lock(removeMutex_);
        stopRemoving_ = true;
    }
    removeWake_.notify_all();
    if (remover_.joinable()) remover_.join();
    // The thread has been joined, so its errors can be read without the lock.
    for (const std::string& why : removeErrors_)
        Log::Warning(why);
}

// Does one job per turn: a due write, else a removal, else a due sync. The lock is held while
// choosing and recording but released around the file calls, so the main thread can queue work
// while the disk is slow.
void ChangeOutbox::FileWork() {
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> lock(removeMutex_);
    for (;;) {
        const auto now = Clock::now();
        // Stopping or hurrying makes every delayed job due at once.
        const bool all = stopRemoving_ || hurry_;
        // Writes come with differing delays, so the whole queue is searched. Syncs share one delay
        // and are queued in time order, so looking at the front is enough.
        const auto write = std::find_if(toWrite_.begin(), toWrite_.end(),
                                        [&](const auto& w) { return all || w.first <= now; });
        const bool syncDue = !toSync_.empty() && (all || toSync_.front().first <= now);
        if (write == toWrite_.end() && toRemove_.empty() && !syncDue) {
            if (stopRemoving_ && toSync_.empty()) return; // every job queued is done
            auto next = Clock::time_point::max();
            for (const auto& w : toWrite_)
                next = std::min(next, w.first);
            if (!toSync_.empty()) next = std::min(next, toSync_.front().first);
            // The maximum time stands for nothing scheduled, which calls for a wait without a
            // deadline. After either wait the loop looks at the queues afresh, so a spurious wake
            // does no harm.
            if (next == Clock::time_point::max())
                removeWake_.wait(lock);
            else
                removeWake_.wait_until(lock, next);
            continue;
        }
        // A new entry first: the change is not safe from a kill until its file has landed.
        if (write != toWrite_.end()) {
            // The entry is moved out and erased before unlocking, because the main thread may
            // change the queue and invalidate the iterator. From here on Remove no longer finds
            // the write and queues an unlink instead.
            Entry e = std::move(write->second);
            toWrite_.erase(write);
            lock.unlock();
            std::string why;
            const bool ok = WriteFile(e, &why);
            lock.lock();
            // An entry applied meanwhile is nobody's to settle, and its file goes next.
            if (!removing_.count(e.id)) {
                // An empty text means success, so a failure that gave no reason is recorded as
                // "unknown".
                writeDone_.emplace_back(e.id, ok ? std::string() : (why.empty() ? "unknown" : why));
                // The sync is counted before this write is counted off below, so pendingJobs_
                // cannot touch zero between them and WaitFiles also waits for the sync.
                if (ok) QueueSync(e.id);
            }
            written_.notify_all();
            if (--pendingJobs_ == 0) {
                // Once the work has run out, jobs queued later get their normal delays again.
                hurry_ = false;
                removeDone_.notify_all();
            }
            continue;
        }
        // With no removal waiting, getting this far means a sync is due, so toSync_ has a front.
        const bool remove = !toRemove_.empty();
        std::string id;
        if (remove) {
            id = toRemove_.front();
            toRemove_.pop_front();
        } else {
            id = toSync_.front().second;
            toSync_.pop_front();
        }
        lock.unlock();
        const std::string path = PathOf(id);
        int failed = 0;
        std::string why;
        if (remove) {
            // Another process may have applied and removed the same entry: a missing file is fine.
            failed = ::unlink(path.c_str()) != 0 && errno != ENOENT ? errno : 0;
            if (failed) why = "ChangeOutbox: cannot remove " + path + ": " + std::strerror(failed);
        } else if (!engine::AtomicFile::Sync(path, &why) && ::access(path.c_str(), F_OK) == 0) {
            // (A file that is gone was applied and removed by another process of the player.)
            failed = 1;
            why = "ChangeOutbox: change " + id + " is kept in memory until it can be saved: " + why;
        }
        lock.lock();
        if (failed) {
            // Errors are collected here and logged later by RetryWrites, Remove or the destructor.
            // A failed sync also leaves its id, from which RetryWrites learns that the entry must
            // be written again.
            removeErrors_.push_back(why);
            if (!remove) syncFailed_.push_back(id);
        }
        // The id is held until after the unlink, so that Load does not take the file for a new
        // entry. It is let go even if the unlink failed, which allows a later Remove to queue it
        // again.
        if (remove) removing_.erase(id);
        if (--pendingJobs_ == 0) {
            hurry_ = false;
            removeDone_.notify_all();
        }
    }
}

void ChangeOutbox::StartFileWork() {
    // The thread stays joinable from its start until the destructor, so it is started once. A new
    // one blocks on the mutex until the caller lets go.
    if (!remover_.joinable()) remover_ = std::thread([this] { FileWork(); });
}

void ChangeOutbox::WaitFiles() {
    {
        std::unique_lock<std::mutex> lock(removeMutex_);
        if (pendingJobs_ > 0) {
            hurry_ = true;
            removeWake_.notify_one();
            removeDone_.wait(lock, [&] { return pendingJobs_ == 0; });
        }
    }
    // Entries whose write has finished get their result here; one that was added but not handed
    // over is queued by Settle and waited for.
    for (Entry& e : entries_)
        if (e.writing) (void)Settle(e.id);
}

bool ChangeOutbox::RemovalPending(const std::string& id) {
    std::lock_guard<std::mutex> lock(removeMutex_);
    return removing_.count(id) > 0;
}

std::string ChangeOutbox::RandomId() {
    std::random_device rd;
    static const char* hex = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 4; ++i) {
        // Each draw gives eight digits, lowest four bits first: 0x1234abcd becomes "dcba4321".
        uint32_t r = rd();
        for (int n = 0; n < 8; ++n, r >>= 4)
            id.push_back(hex[r & 15]);
    }
    return id;
}

// Changes are stored as a list of pairs, such as [["gold",5]], which keeps their order and any
// repeated key. The retry counters and state flags are not saved, so an entry read back starts
// with fresh ones.
std::string ChangeOutbox::Serialize(const Entry& e) {
    DocValue changes = DocValue::array();
    for (const auto& [k, v] : e.changes)
        changes.push_back(DocValue::array({k, v}));
    DocValue j = DocValue::object();
    j["id"] = e.id;
    j["user"] = e.user;
    j["changes"] = std::move(changes);
    return j.dump() + "\n";
}

ChangeOutbox::Entry ChangeOutbox::Parse(const std::string& text) {
    const DocValue j = DocValue::parse(text);
    // Each check comes before the value is used, so a malformed file ends in an exception that
    // Load can catch and not in a half-filled entry. The value in a pair may be of any type.
    if (!j.is_object() || !j.contains("id") || !j["id"].is_string() || !IsId(j["id"].get<std::string>()))
        throw std::runtime_error("no id of 32 hexadecimal digits");
    if (!j.contains("user") || !j["user"].is_string()) throw std::runtime_error("no user");
    if (!j.contains("changes") || !j["changes"].is_array()) throw std::runtime_error("no list of changes");
    Entry e;
    e.id = j["id"].get<std::string>();
    e.user = j["user"].get<std::string>();
    for (const auto& pair : j["changes"]) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string())
            throw std::runtime_error("a change is not a [key, value] pair: " + pair.dump());
        e.changes.emplace_back(pair[0].get<std::string>(), pair[1]);
    }
    e.durable = true;
    return e;
}

// Reads the last launch number, adds one and saves it, all under the directory lock, so two
// processes cannot both take the same number. If 6 was stored, 7 is saved and becomes launch_. A
// missing or malformed file starts a new device number at launch 1.
bool ChangeOutbox::ClaimLaunch() {
    std::string error;
    if (!engine::AtomicFile::CreateDirectories(dir_, 0700, &error)) return false;
    const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // The directory's lock orders the processes of this data path; the file itself is replaced whole.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    const std::string path = dir_ + "/sequence.json";
    std::string text, device;
    uint64_t launch = 0;
    if (engine::AtomicFile::Read(path, text) == engine::AtomicFile::ReadStatus::Ok) {
        const DocValue j = DocValue::parse(text, nullptr, false);
        if (j.is_object() && j.contains("device") && j["device"].is_string() &&
            j["device"].get<std::string>().size() == 16 && j.contains("launches") &&
            j["launches"].is_number_unsigned()) {
            device = j["device"].get<std::string>();
            launch = j["launches"].get<uint64_t>();
        }
    }
    if (device.empty()) device = RandomId().substr(0, 16);
    ++launch;
    // The launch number has eight hexadecimal digits in an id, so a larger one counts as a
    // failure.
    const bool kept = launch <= UINT32_MAX &&
                      engine::AtomicFile::Write(
                          path, DocValue{{"device", device}, {"launches", launch}}.dump() + "\n", &error);
    ::flock(fd, LOCK_UN);
    ::close(fd);
    if (!kept) return false;
    // The members are set after the number has been saved. Until then device_ stays empty, which
    // makes NextId use random ids.
    device_ = device;
    launch_ = static_cast<uint32_t>(launch);
    return true;
}

std::string ChangeOutbox::NextId() {
    // A failed claim leaves claimed_ false, so the next call tries again.
    if (!claimed_) claimed_ = ClaimLaunch();
    if (device_.empty()) return RandomId();
    char tail[17];
    // Launch 7 with count 1 gives "0000000700000001": 16 digits and the terminator fill the buffer
    // exactly.
    std::snprintf(tail, sizeof tail, "%08x%08x", launch_, ++count_);
    return device_ + tail;
}

// Uses dir_ and its arguments and no shared state, which is why the file thread can call it
// without the lock.
bool ChangeOutbox::WriteFile(const Entry& e, std::string* error) const {
    return engine::AtomicFile::CreateDirectories(dir_, 0700, error) &&
           engine::AtomicFile::WriteUnsynced(PathOf(e.id), Serialize(e), error);
}

void ChangeOutbox::QueueSync(const std::string& id) {
    // Adding the same delay to the current time keeps the queue sorted by due time, as FileWork
    // relies on.
    toSync_.emplace_back(std::chrono::steady_clock::now() + kSyncDelay, id);
    ++pendingJobs_;
    StartFileWork();
    removeWake_.notify_one();
}

// Writes on the calling thread, for RetryWrites. The file call is made before taking the lock, so
// the file thread is not held up. The entry counts as durable before its sync; should that fail,
// RetryWrites clears the flag.
bool ChangeOutbox::Write(Entry& e) {
    std::string error;
    if (!WriteFile(e, &error)) {
        Log::Warning("ChangeOutbox: change " + e.id + " is kept in memory until it can be saved: " + error);
        return false;
    }
    e.durable = true;
    std::lock_guard<std::mutex> lock(removeMutex_);
    QueueSync(e.id);
    return true;
}

std::string ChangeOutbox::Add(const std::string& user, ChangeList changes) {
    Entry e;
    e.id = NextId();
    e.user = user;
    e.changes = std::move(changes);
    // The entry is waiting for its write but not yet handed over, so RetryWrites and memoryOnly
    // pass over it. Appending may move the other entries, so pointers from an earlier Find must
    // not be used after this.
    e.writing = true;
    entries_.push_back(std::move(e));
    return entries_.back().id;
}

void ChangeOutbox::Write(const std::string& id, std::chrono::milliseconds delay) {
    Entry* e = Find(id);
    if (!e || !e->writing) return;
    const auto due = std::chrono::steady_clock::now() + delay;
    {
        std::lock_guard<std::mutex> lock(removeMutex_);
        if (e->handed) {
            // A second call moves the due time of a write still in the queue: one queued 16 ms
            // ahead becomes due at once when Settle asks for it.
            const auto w = QueuedWrite(id);
            if (w == toWrite_.end() || w->first <= due) return; // on its way, or due sooner
            w->first = due;
        } else {
            e->handed = true;
            // The thread gets its own copy, since entries_ may be moved or erased while the file
            // is being written.
            toWrite_.emplace_back(due, *e);
            ++pendingJobs_;
            StartFileWork();
        }
    }
    // Needed for a write brought forward too, as the thread may be asleep until the old time.
    removeWake_.notify_one();
}

ChangeOutbox::WriteQueue::iterator ChangeOutbox::QueuedWrite(const std::string& id) {
    return std::find_if(toWrite_.begin(), toWrite_.end(), [&](const auto& w) { return w.second.id == id; });
}

void ChangeOutbox::TakeWritten(const std::string& id, const std::string& error) {
    Entry* e = Find(id);
    if (!e) return;
    // After a failure the entry is neither writing nor durable, which is the state RetryWrites
    // looks for.
    e->writing = e->handed = false;
    e->durable = error.empty();
    if (!e->durable)
        Log::Warning("ChangeOutbox: change " + id + " is kept in memory until it can be saved: " + error);
}

// The writing flag stays set until the result is collected here, even if the file landed long ago;
// the wait then ends at once. A second call for the same entry finds the flag cleared and returns
// nothing.
std::optional<bool> ChangeOutbox::Settle(const std::string& id) {
    Entry* e = Find(id);
    if (!e || !e->writing) return std::nullopt;
    Write(id);
    std::string error;
    {
        std::unique_lock<std::mutex> lock(removeMutex_);
        const auto mine = [&] {
            return std::find_if(writeDone_.begin(), writeDone_.end(),
                                [&](const auto& w) { return w.first == id; });
        };
        written_.wait(lock, [&] { return mine() != writeDone_.end(); });
        // Searched again because the thread may have added results during the wait.
        const auto it = mine();
        error = it->second;
        writeDone_.erase(it);
    }
    TakeWritten(id, error);
    return Find(id)->durable;
}

int ChangeOutbox::Load() {
    // The launch's number is claimed at start-up, so that even a launch that changes nothing
    // leaves the data path's device number behind.
    if (!claimed_) claimed_ = ClaimLaunch();
    DIR* d = ::opendir(dir_.c_str());
    if (!d) {
        if (errno != ENOENT) Log::Error("ChangeOutbox: cannot read " + dir_ + ": " + std::strerror(errno));
        return 0;
    }
    std::vector<std::string> names;
    while (dirent* ent = ::readdir(d))
        names.push_back(ent->d_name);
    ::closedir(d);
    // Sorting makes the load order repeatable. The numbers in an id have fixed width, so the
    // entries of one device come in the order they were made.
    std::sort(names.begin(), names.end());

    int added = 0;
    for (const std::string& name : names) {
        const std::string path = dir_ + "/" + name;
        if (name.find(".json.tmp.") != std::string::npos) {
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0 && std::time(nullptr) - st.st_mtime > kStaleTempSeconds)
                ::unlink(path.c_str());
            continue;
        }
        // This also passes over files set aside before, whose names end in ".damaged".
        if (!EndsWith(name, ".json") || name == "sequence.json") continue;
        const std::string id = name.substr(0, name.size() - 5);
        if (Find(id) || RemovalPending(id)) continue; // known, or applied and on its way out
        std::string text, error;
        const auto status = engine::AtomicFile::Read(path, text, &error);
        if (status == engine::AtomicFile::ReadStatus::Missing) continue; // applied meanwhile
        try {
            if (status != engine::AtomicFile::ReadStatus::Ok) throw std::runtime_error(error);
            Entry e = Parse(text);
            // PathOf builds the path from the id, so under another name the file would not be
            // found when its entry is removed.
            if (e.id != id) throw std::runtime_error("its id " + e.id + " is not its name");
            e.fromEarlier = true;
            entries_.push_back(std::move(e));
            ++added;
        } catch (const std::exception& ex) {
            // The new name keeps the next Load from trying the file again. The loop then goes on,
            // so one bad file does not hold back the others.
            const std::string aside = path + ".damaged";
            const bool moved = std::rename(path.c_str(), aside.c_str()) == 0;
            Log::Error("ChangeOutbox: " + path + " cannot be read (" + ex.what() + "); " +
                       (moved ? "kept as " + aside : "left where it is"));
        }
    }
    return added;
}

bool ChangeOutbox::RetryWrites(std::vector<std::string>* written) {
    std::vector<std::string> failed, errors;
    {
        std::lock_guard<std::mutex> lock(removeMutex_);
        // The lists are swapped out under the lock and dealt with after it, so logging and file
        // writes do not block the thread.
        failed.swap(syncFailed_);
        errors.swap(removeErrors_);
    }
    for (const std::string& why : errors)
        Log::Warning(why);
    for (const std::string& id : failed)
        if (Entry* e = Find(id)) e->durable = false;
    bool all = true;
    for (Entry& e : entries_) {
        if (e.durable || e.writing) continue; // (one on its way is not written twice)
        const bool ok = Write(e);
        if (ok && written) written->push_back(e.id);
        // Write has already run by this point, so one failure does not stop the remaining entries
        // from being tried. Entries still on their way do not make the result false.
        all = ok && all;
    }
    return all;
}

void ChangeOutbox::Remove(const std::string& id) {
    // The id must not refer into entries_, because the entry is erased first and the id is still
    // used afterwards.
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == id; });
    if (it != entries_.end()) entries_.erase(it);
    std::vector<std::string> errors;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(removeMutex_);
        errors.swap(removeErrors_);
        const auto write = QueuedWrite(id);
        if (write != toWrite_.end()) {
            // Its file was never made and never will be: nothing to remove, and no wake (the
            // thread finds nothing to do when it wakes for the write).
            toWrite_.erase(write);
            if (--pendingJobs_ == 0) {
                hurry_ = false;
                removeDone_.notify_all();
            }
        } else {
            // A landed file nobody settled: its answer goes with it.
            writeDone_.erase(std::remove_if(writeDone_.begin(), writeDone_.end(),
                                            [&](const auto& w) { return w.first == id; }),
                             writeDone_.end());
            // A repeated Remove queues no second unlink. If the thread is writing this file right
            // now, the unlink runs after it on the same thread, and FileWork sees the id in
            // removing_ and queues no sync.
            if (removing_.insert(id).second) {
                toRemove_.push_back(id);
                ++pendingJobs_;
            }
            // A file on its way out needs no sync.
            const auto sync =
                std::find_if(toSync_.begin(), toSync_.end(), [&](const auto& j) { return j.second == id; });
            if (sync != toSync_.end()) {
                toSync_.erase(sync);
                // No test for zero is needed here: the unlink for this id is queued or running and
                // still counted.
                --pendingJobs_;
            }
            StartFileWork();
            wake = true;
        }
    }
    if (wake) removeWake_.notify_one();
    for (const std::string& why : errors)
        Log::Warning(why);
}

// The pointer holds until entries_ next grows or loses an entry.
ChangeOutbox::Entry* ChangeOutbox::Find(const std::string& id) {
    for (Entry& e : entries_)
        if (e.id == id) return &e;
    return nullptr;
}

// Entries whose write is still to come are left out; this counts those whose write or sync is
// known to have failed.
size_t ChangeOutbox::memoryOnly() const {
    return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(),
                                             [](const Entry& e) { return !e.durable && !e.writing; }));
}
