#pragma once
// libcurl, opened at the first web request instead of at exec: most launches send none (the
// embedded backend answers its pings itself), and loading the library with its TLS, Kerberos and
// LDAP stack costs every start-up several milliseconds. The headers still come from the build.
#include <string>

#include <curl/curl.h>

namespace engine {

class CurlLibrary {
public:
    // The run-time name of the library the build's headers belong to.
    static constexpr const char* kFileName = "libcurl.so.4";

    // The process's copy, opened and set up (curl_global_init) at the first call and kept until
    // exit. Null when it cannot be used; *why then says why, the same text at every call.
    static const CurlLibrary* Process(std::string* why);
    // Whether Process() has opened it in this process.
    static bool Opened();

    // Opens fileName and finds every function below; false with *why set when it cannot.
    bool Open(const char* fileName, std::string* why);

    CURLcode (*globalInit)(long flags) = nullptr;
    const char* (*easyStrerror)(CURLcode) = nullptr;
    CURL* (*easyInit)() = nullptr;
    void (*easyCleanup)(CURL*) = nullptr;
    CURLcode (*easySetopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...) = nullptr;
    CURLcode (*easyPerform)(CURL*) = nullptr;
    curl_slist* (*slistAppend)(curl_slist*, const char*) = nullptr;
    void (*slistFreeAll)(curl_slist*) = nullptr;
    CURLM* (*multiInit)() = nullptr;
    CURLMcode (*multiCleanup)(CURLM*) = nullptr;
    CURLMcode (*multiAddHandle)(CURLM*, CURL*) = nullptr;
    CURLMcode (*multiRemoveHandle)(CURLM*, CURL*) = nullptr;
    CURLMcode (*multiPerform)(CURLM*, int*) = nullptr;
    CURLMcode (*multiPoll)(CURLM*, curl_waitfd*, unsigned, int, int*) = nullptr;
    CURLMsg* (*multiInfoRead)(CURLM*, int*) = nullptr;
    const char* (*multiStrerror)(CURLMcode) = nullptr;
};

} // namespace engine
