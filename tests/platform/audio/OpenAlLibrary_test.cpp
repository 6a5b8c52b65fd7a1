/*
 * Checks that the sound library is loaded on demand: an engine without audio leaves it out of the
 * process, and one with a device brings it in.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "platform/audio/OpenAlLibrary.h"
#include "platform/engine/Engine.h"

using namespace engine;

TEST(OpenAlLibrary, AnEngineWithoutSoundNeverLoadsItAndOneWithSoundLoadsItToOpenItsDevice) {
    if (OpenAlLibrary::Loaded()) GTEST_SKIP() << "an earlier test in this process loaded it";
    {
        EngineOptions o;
        o.audio = AudioMode::None;
        Engine e{o};
        e.Frame(1.0 / 60);
        EXPECT_FALSE(e.audio().hasDevice());
    }
    EXPECT_FALSE(OpenAlLibrary::Loaded());
    // RTLD_NOLOAD loads nothing and gives a handle only for a library already in the process, so
    // null confirms Loaded() independently.
    EXPECT_EQ(dlopen(OpenAlLibrary::kFileName, RTLD_NOW | RTLD_NOLOAD), nullptr);

    EngineOptions o;
    o.audio = AudioMode::Loopback;
    Engine e{o};
    EXPECT_TRUE(e.audio().hasDevice());
    EXPECT_TRUE(OpenAlLibrary::Loaded());
}
