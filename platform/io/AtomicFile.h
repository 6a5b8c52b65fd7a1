#pragma once
// Whole-file reads and crash-safe whole-file writes: a reader sees the old file or the new one,
// never a truncated mix.
#include <string>
#include <string_view>

namespace engine {

class AtomicFile {
public:
    enum class ReadStatus { Ok, Missing, Failed };

    // Replaces the file at path with data: a temp file in the same directory is written, synced
    // and renamed over it, then the directory is synced. On failure the old file is untouched,
    // no temp file is left and *error says why. The directory must exist.
    static bool Write(const std::string& path, std::string_view data, std::string* error = nullptr,
                      unsigned mode = 0600);
    // The same, without waiting for the disk: the file is whole under its name at once for every
    // reader and survives the process being killed, but only a later Sync makes it survive a
    // power loss (until then it may come back empty).
    static bool WriteUnsynced(const std::string& path, std::string_view data, std::string* error = nullptr,
                              unsigned mode = 0600);
    // Puts a file written without syncing, and its name in its directory, on disk.
    static bool Sync(const std::string& path, std::string* error = nullptr);

    // Every file the game reads is small; a bigger one is damaged or not ours.
    static constexpr size_t kMaxReadBytes = 16u << 20;

    // The whole file into out. Missing is not an error (nothing is written to *error). Only a
    // regular file of at most maxBytes is read: a directory, a device or a pipe fails at once.
    static ReadStatus Read(const std::string& path, std::string& out, std::string* error = nullptr,
                           size_t maxBytes = kMaxReadBytes);

    static bool Exists(const std::string& path);

    // Like mkdir -p; directories it makes get mode. True when dir exists afterwards.
    static bool CreateDirectories(const std::string& dir, unsigned mode = 0700, std::string* error = nullptr);

    // Moves a damaged file out of the way without ever replacing an earlier copy: to the first
    // free name of "<path>.corrupt", "<path>.corrupt.1", "<path>.corrupt.2", ... The new name, or
    // empty (and *error) when it could not be moved.
    static std::string MoveAside(const std::string& path, std::string* error = nullptr);

    // Removes the temp files of Write that a crash left in dir ("<name>.tmp.XXXXXX", regular
    // files only), once they are older than minAgeSeconds: a younger one may be another running
    // process's write in flight. Nothing else is touched. The number removed.
    static int RemoveStaleTemps(const std::string& dir, double minAgeSeconds = 60);

    // PINATA_TEST_DISK_FULL set (and not "0"): the game's writes fail with ENOSPC, for tests that
    // cannot make a small file system of their own.
    static bool SimulatingFullDisk();
};

} // namespace engine
