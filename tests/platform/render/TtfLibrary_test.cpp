/*
 * Checks that the font library enters the process only when a FontCache or an explicit Load asks
 * for it. The probe is dlopen with RTLD_NOLOAD, which returns a handle only for a library already
 * resident. The first test needs a process without it and skips otherwise; the second holds either
 * way.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include <SDL.h>
#include <dlfcn.h>

#include "platform/engine/Engine.h"
#include "platform/render/FontCache.h"
#include "platform/render/TtfLibrary.h"

using namespace engine;

TEST(TtfLibrary, ItIsLoadedForTheFirstTextAndThenPaintsIt) {
    if (TtfLibrary::Loaded()) GTEST_SKIP() << "an earlier test in this process loaded it";
    EXPECT_EQ(dlopen(TtfLibrary::kFileName, RTLD_NOW | RTLD_NOLOAD), nullptr);
    Engine e; // fonts log through it
    FontCache fonts;
    EXPECT_TRUE(TtfLibrary::Loaded());
    TTF_Font* font = fonts.Get(24, true);
    ASSERT_NE(font, nullptr);
    SDL_Surface* s = TTF_RenderUTF8_Blended_Wrapped(font, "Tap to start", SDL_Color{255, 255, 255, 255}, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_GT(s->w, 24);
    EXPECT_GT(s->h, 12);
    SDL_FreeSurface(s);
}

TEST(TtfLibrary, LoadingFromManyThreadsAtOnceLoadsItOnce) {
    bool ok[4] = {};
    {
        // The threads join at the closing brace, so each result is written before it is read.
        std::jthread a([&] { ok[0] = TtfLibrary::Load(); }), b([&] { ok[1] = TtfLibrary::Load(); }),
            c([&] { ok[2] = TtfLibrary::Load(); });
        ok[3] = TtfLibrary::Load();
    }
    for (bool each : ok)
        EXPECT_TRUE(each);
    // A successful probe takes a reference, which dlclose gives back.
    void* again = dlopen(TtfLibrary::kFileName, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(again, nullptr);
    if (again) dlclose(again);
}
