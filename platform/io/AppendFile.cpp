#include "platform/io/AppendFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "platform/io/AtomicFile.h"

namespace engine {

namespace {
bool Fail(std::string* error, const std::string& what, const std::string& path, int err) {
    if (error) *error = what + " " + path + ": " + std::strerror(err);
    return false;
}
} // namespace

bool AppendFile::Append(const std::string& path, std::string_view data, std::string* error, unsigned mode) {
    if (AtomicFile::SimulatingFullDisk() && !data.empty())
        return Fail(error, "cannot append to", path, ENOSPC);
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) return Fail(error, "cannot open", path, errno);
    // One write for the whole record; a short write (a full disk) is reported, not continued, so
    // the rest can never land after another writer's record.
    ssize_t n;
    do {
        n = ::write(fd, data.data(), data.size());
    } while (n < 0 && errno == EINTR);
    const int writeErr = errno;
    const bool closed = ::close(fd) == 0;
    if (n < 0) return Fail(error, "cannot append to", path, writeErr);
    if (static_cast<size_t>(n) != data.size()) return Fail(error, "short append to", path, ENOSPC);
    if (!closed) return Fail(error, "cannot close", path, errno);
    return true;
}

} // namespace engine
