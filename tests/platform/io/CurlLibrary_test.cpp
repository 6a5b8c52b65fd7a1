/*
 * Checks that the curl library is loaded at run time, only when a request needs it, and that a
 * failed load is explained to the user.
 */
#include <gtest/gtest.h>

#include <string>

#include <dlfcn.h>

#include "platform/io/CurlLibrary.h"
#include "platform/io/WebClient.h"
#include "platform/io/WebRequest.h"

using namespace engine;

TEST(CurlLibrary, AMissingLibraryIsRefusedWithItsNameAndThePackageToInstall) {
    CurlLibrary lib;
    std::string why;
    EXPECT_FALSE(lib.Open("libpinata-no-such-curl.so.4", &why));
    EXPECT_NE(why.find("cannot load libpinata-no-such-curl.so.4"), std::string::npos) << why;
    EXPECT_NE(why.find("install libcurl4"), std::string::npos) << why;
}

TEST(CurlLibrary, AClientOpensItOnlyForItsFirstRequest) {
    // Loading is process-wide, so the test means nothing once another has made a request.
    if (CurlLibrary::Opened()) GTEST_SKIP() << "an earlier test in this process opened it";
    {
        WebClient idle;
        idle.Poll();
        idle.Wait({});
    }
    EXPECT_FALSE(CurlLibrary::Opened());
    // RTLD_NOLOAD yields a handle only if the library is already loaded, so the loader itself
    // confirms the flag.
    EXPECT_EQ(dlopen(CurlLibrary::kFileName, RTLD_NOW | RTLD_NOLOAD), nullptr);

    WebClient web;
    // Nothing listens on port 1; the answer is a connection error, after the library came in.
    auto r = web.Head("http://127.0.0.1:1/", 5);
    web.Wait({r});
    EXPECT_TRUE(CurlLibrary::Opened());
    EXPECT_EQ(r->result(), WebResult::ConnectionError);
    // Rules out a connection error that really came from a failed load.
    EXPECT_EQ(r->error().find("cannot load"), std::string::npos) << r->error();
}
