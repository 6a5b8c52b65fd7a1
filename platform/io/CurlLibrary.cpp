#include "platform/io/CurlLibrary.h"

#include <atomic>

#include <dlfcn.h>

namespace engine {

namespace {
template <class Fn> bool Find(void* handle, const char* name, Fn& out, std::string* why) {
    out = reinterpret_cast<Fn>(dlsym(handle, name));
    if (!out && why->empty()) *why = std::string(name) + " is missing from it";
    return out != nullptr;
}

std::atomic<bool> g_opened{false};
} // namespace

bool CurlLibrary::Open(const char* fileName, std::string* why) {
    std::string missing;
    // Never closed: libcurl's global state may not be torn down while other code could use it.
    void* h = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* e = dlerror();
        *why = std::string("cannot load ") + fileName + " (" + (e ? e : "not found") +
               "); install libcurl4 to use the network";
        return false;
    }
    bool ok = Find(h, "curl_global_init", globalInit, &missing);
    ok = Find(h, "curl_easy_strerror", easyStrerror, &missing) && ok;
    ok = Find(h, "curl_easy_init", easyInit, &missing) && ok;
    ok = Find(h, "curl_easy_cleanup", easyCleanup, &missing) && ok;
    ok = Find(h, "curl_easy_setopt", easySetopt, &missing) && ok;
    ok = Find(h, "curl_easy_getinfo", easyGetinfo, &missing) && ok;
    ok = Find(h, "curl_easy_perform", easyPerform, &missing) && ok;
    ok = Find(h, "curl_slist_append", slistAppend, &missing) && ok;
    ok = Find(h, "curl_slist_free_all", slistFreeAll, &missing) && ok;
    ok = Find(h, "curl_multi_init", multiInit, &missing) && ok;
    ok = Find(h, "curl_multi_cleanup", multiCleanup, &missing) && ok;
    ok = Find(h, "curl_multi_add_handle", multiAddHandle, &missing) && ok;
    ok = Find(h, "curl_multi_remove_handle", multiRemoveHandle, &missing) && ok;
    ok = Find(h, "curl_multi_perform", multiPerform, &missing) && ok;
    ok = Find(h, "curl_multi_poll", multiPoll, &missing) && ok;
    ok = Find(h, "curl_multi_info_read", multiInfoRead, &missing) && ok;
    ok = Find(h, "curl_multi_strerror", multiStrerror, &missing) && ok;
    if (!ok) {
        *why = std::string(fileName) + " is too old: " + missing;
        return false;
    }
    return true;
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
        g_opened = true;
        if (const CURLcode rc = l.lib.globalInit(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
            l.error = std::string("cannot start libcurl: ") + l.lib.easyStrerror(rc);
            return l;
        }
        l.usable = true;
        return l;
    }();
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
