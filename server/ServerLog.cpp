/*
 * Writes each message to stderr under one mutex, so threads' lines do not mix.
 */
#include "server/ServerLog.h"

#include <cstdio>
#include <mutex>

void ServerLog::Line(const std::string& text) {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    std::fprintf(stderr, "pinata-server: %s\n", text.c_str());
    std::fflush(stderr);
}
