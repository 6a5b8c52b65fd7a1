/*
 * Loads libcurl at run time and shares one copy across the process. The first call to Process runs
 * Open, which looks up the functions by name, and then starts the library with curl_global_init.
 * The outcome, good or bad, stays in a static that later calls read.
 */
#include "platform/io/CurlLibrary.h"

#include <atomic>

#include "platform/base/SharedLibrary.h"

namespace engine {

namespace {
// Kept apart from the static in Process, so that asking Opened does not itself trigger a load.
std::atomic<bool> g_opened{false};
} // namespace

bool CurlLibrary::Open(const char* fileName, std::string* why) {
    SharedLibrary lib(fileName, "libcurl4", "use the network");
    const bool ok = lib.Load([this](SharedLibrary& l) {
        l.Find("curl_global_init", globalInit);
        l.Find("curl_easy_strerror", easyStrerror);
        l.Find("curl_easy_init", easyInit);
        l.Find("curl_easy_cleanup", easyCleanup);
        l.Find("curl_easy_setopt", easySetopt);
        l.Find("curl_easy_getinfo", easyGetinfo);
        l.Find("curl_easy_perform", easyPerform);
        l.Find("curl_slist_append", slistAppend);
        l.Find("curl_slist_free_all", slistFreeAll);
        l.Find("curl_multi_init", multiInit);
        l.Find("curl_multi_cleanup", multiCleanup);
        l.Find("curl_multi_add_handle", multiAddHandle);
        l.Find("curl_multi_remove_handle", multiRemoveHandle);
        l.Find("curl_multi_perform", multiPerform);
        l.Find("curl_multi_poll", multiPoll);
        l.Find("curl_multi_info_read", multiInfoRead);
        l.Find("curl_multi_strerror", multiStrerror);
    });
    // Written without a null check, so Open needs a real string, while Process accepts null.
    if (!ok) *why = lib.why();
    return ok;
}

const CurlLibrary* CurlLibrary::Process(std::string* why) {
    struct Loaded {
        CurlLibrary lib;
        std::string error;
        bool usable = false;
    };
    // A function-local static makes the first call race-free.
    static const Loaded loaded = [] {
        Loaded l;
        if (!l.lib.Open(kFileName, &l.error)) return l;
        // Set before curl_global_init runs: if that step fails, Opened says true although Process
        // returns null.
        g_opened = true;
        if (const CURLcode rc = l.lib.globalInit(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
            l.error = std::string("cannot start libcurl: ") + l.lib.easyStrerror(rc);
            return l;
        }
        l.usable = true;
        return l;
    }();
    // A failed load is not tried again.
    if (!loaded.usable) {
        if (why) *why = loaded.error;
        return nullptr;
    }
    return &loaded.lib;
}

bool CurlLibrary::Opened() {
    return g_opened;
}

} // namespace engine
