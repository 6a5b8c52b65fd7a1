#include "platform/io/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/Log.h"

namespace engine {

namespace {
std::string Why(const std::string& what, const std::string& path, int err) {
    return what + " " + path + ": " + std::strerror(err);
}

void SetError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool WriteAll(int fd, std::string_view data) {
    if (AtomicFile::SimulatingFullDisk() && !data.empty()) {
        errno = ENOSPC;
        return false;
    }
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}
} // namespace

namespace {
bool WriteReplacing(const std::string& path, std::string_view data, std::string* error, unsigned mode,
                    bool sync);
}

bool AtomicFile::Write(const std::string& path, std::string_view data, std::string* error, unsigned mode) {
    return WriteReplacing(path, data, error, mode, true);
}

bool AtomicFile::WriteUnsynced(const std::string& path, std::string_view data, std::string* error,
                               unsigned mode) {
    return WriteReplacing(path, data, error, mode, false);
}

bool AtomicFile::Sync(const std::string& path, std::string* error) {
    if (SimulatingFullDisk()) { // where the disk fills between the write and its sync
        SetError(error, Why("cannot sync", path, ENOSPC));
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetError(error, Why("cannot open", path, errno));
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    const int err = errno;
    ::close(fd);
    if (!synced) {
        SetError(error, Why("cannot sync", path, err));
        return false;
    }
    const std::string dir = DirectoryOf(path);
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool dirSynced = dfd >= 0 && (::fsync(dfd) == 0 || errno == EINVAL);
    if (!dirSynced) SetError(error, Why("cannot sync directory", dir, errno));
    if (dfd >= 0) ::close(dfd);
    return dirSynced;
}

namespace {
bool WriteReplacing(const std::string& path, std::string_view data, std::string* error, unsigned mode,
                    bool sync) {
    if (path.empty() || path.back() == '/') {
        SetError(error, "cannot write '" + path + "': not a file path");
        return false;
    }
    std::string tmpl = path + ".tmp.XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        SetError(error, Why("cannot create a temp file for", path, errno));
        return false;
    }
    const std::string tmp(name.data());
    auto fail = [&](const char* what, int err) {
        SetError(error, Why(what, path, err));
        ::unlink(tmp.c_str());
        return false;
    };
    if (mode != 0600 && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
        int err = errno;
        ::close(fd);
        return fail("cannot set the mode of", err);
    }
    if (!WriteAll(fd, data)) {
        int err = errno;
        ::close(fd);
        return fail("cannot write", err);
    }
    // The data must be on disk before the rename makes it the file, or a crash could leave an
    // empty file under the real name.
    if (sync && ::fsync(fd) != 0) {
        int err = errno;
        ::close(fd);
        return fail("cannot sync", err);
    }
    if (::close(fd) != 0) return fail("cannot close", errno);
    if (::rename(tmp.c_str(), path.c_str()) != 0) return fail("cannot replace", errno);
    if (!sync) return true;

    // Makes the rename itself durable. The new file is already in place, so a failure here is
    // only a warning.
    const std::string dir = DirectoryOf(path);
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0 || (::fsync(dfd) != 0 && errno != EINVAL))
        Log::Warning(Why("cannot sync directory", dir, errno));
    if (dfd >= 0) ::close(dfd);
    return true;
}
} // namespace

AtomicFile::ReadStatus AtomicFile::Read(const std::string& path, std::string& out, std::string* error,
                                        size_t maxBytes) {
    out.clear();
    // Non-blocking so that a pipe at the path cannot hang the caller; regular files ignore it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return ReadStatus::Missing;
        SetError(error, Why("cannot open", path, errno));
        return ReadStatus::Failed;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        SetError(error, Why("cannot stat", path, err));
        return ReadStatus::Failed;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        SetError(error, path + " is not a regular file");
        return ReadStatus::Failed;
    }
    if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
        ::close(fd);
        SetError(error, path + " is larger than " + std::to_string(maxBytes) + " bytes");
        return ReadStatus::Failed;
    }
    out.reserve(static_cast<size_t>(st.st_size));
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            out.clear();
            SetError(error, Why("cannot read", path, err));
            return ReadStatus::Failed;
        }
        out.append(buf, static_cast<size_t>(n));
        if (out.size() > maxBytes) { // grew while being read
            ::close(fd);
            out.clear();
            SetError(error, path + " is larger than " + std::to_string(maxBytes) + " bytes");
            return ReadStatus::Failed;
        }
    }
    ::close(fd);
    return ReadStatus::Ok;
}

bool AtomicFile::Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool AtomicFile::CreateDirectories(const std::string& dir, unsigned mode, std::string* error) {
    if (dir.empty()) {
        SetError(error, "cannot create a directory with an empty path");
        return false;
    }
    // Most calls find the directory made already: one look instead of a mkdir per level.
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    // Every prefix ending before a slash, then the whole path.
    for (size_t pos = 1;; ++pos) {
        pos = dir.find('/', pos);
        const std::string part = dir.substr(0, pos);
        if (!part.empty() && part.back() != '/') {
            if (::mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
                SetError(error, Why("cannot create directory", part, errno));
                return false;
            }
        }
        if (pos == std::string::npos) break;
    }
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetError(error, dir + " is not a directory");
        return false;
    }
    return true;
}

bool AtomicFile::SimulatingFullDisk() {
    const char* v = std::getenv("PINATA_TEST_DISK_FULL");
    return v && *v && std::strcmp(v, "0") != 0;
}

std::string AtomicFile::MoveAside(const std::string& path, std::string* error) {
    std::string target = path + ".corrupt";
    for (int i = 1; i <= 1000; ++i) {
        // Without replacing: another process may take the same free name at the same moment.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
            return target;
        if (errno == EINVAL && !Exists(target)) { // a file system without no-replace renames
            if (::rename(path.c_str(), target.c_str()) == 0) return target;
        }
        if (errno != EEXIST && errno != EINVAL) {
            SetError(error, Why("cannot move aside", path, errno));
            return "";
        }
        target = path + ".corrupt." + std::to_string(i);
    }
    SetError(error, "cannot move aside " + path + ": every .corrupt name is taken");
    return "";
}

namespace {
// mkostemp's six letters and digits after ".tmp.".
bool IsTempName(const char* name) {
    const char* t = std::strstr(name, ".tmp.");
    if (!t || t == name) return false;
    const char* rest = t + 5;
    if (std::strlen(rest) != 6) return false;
    for (const char* c = rest; *c; ++c)
        if (!((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z'))) return false;
    return true;
}
} // namespace

int AtomicFile::RemoveStaleTemps(const std::string& dir, double minAgeSeconds) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return 0;
    const int dfd = ::dirfd(d);
    const std::time_t now = std::time(nullptr);
    int removed = 0;
    while (const dirent* e = ::readdir(d)) {
        if (!IsTempName(e->d_name)) continue;
        struct stat st {};
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (std::difftime(now, st.st_mtime) < minAgeSeconds) continue;
        if (::unlinkat(dfd, e->d_name, 0) == 0) ++removed;
    }
    ::closedir(d);
    if (removed > 0)
        Log::Info("removed " + std::to_string(removed) + " temp file(s) an interrupted write left in " + dir);
    return removed;
}

} // namespace engine
