#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/audio/AudioDevice.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestFiles.h"

using namespace engine;

// The library settles its outputs at its first call, once a process; ctest runs each test in a
// process of its own, so this one sees the first call.
TEST(AudioLoopback, OpensNoSoundOutputOnTheWay) {
    testfiles::TempDir dir("audio-loopback");
    const std::string socketPath = dir.path + "/sound-server";
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(server, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof addr.sun_path);
    socketPath.copy(addr.sun_path, socketPath.size());
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(server, 4), 0);
    // A sound server that would be found, were anything to look for one.
    ::setenv("PULSE_SERVER", ("unix:" + socketPath).c_str(), 1);

    {
        AudioDevice device(AudioMode::Loopback);
        EXPECT_TRUE(device.hasDevice());
        EXPECT_TRUE(device.rendersItself());
    }
    const int client = ::accept(server, nullptr, nullptr);
    EXPECT_LT(client, 0) << "the loopback device connected to a sound server";
    if (client >= 0) ::close(client);
    ::close(server);
    ::unsetenv("PULSE_SERVER");
}

namespace {
int ThreadCount() {
    int n = 0;
    for ([[maybe_unused]] const auto& t : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}
} // namespace

// With no sound output to find, auto mode plays unheard with the frames, as a loopback device:
// no mixing thread to wait for at the quit, and nothing left running after it.
TEST(AudioLoopback, AutoModeWithoutASoundOutputRendersWithTheFramesAndLeavesNoThread) {
    if (std::filesystem::exists("/proc/asound/cards") &&
        testfiles::ReadAll("/proc/asound/cards").find("no soundcards") == std::string::npos)
        GTEST_SKIP() << "this machine has a sound card";
    testfiles::TempDir run("audio-no-output");
    testenv::ScopedEnv noServer("PULSE_SERVER", std::nullopt);
    testenv::ScopedEnv noSession("XDG_RUNTIME_DIR", run.path);
    const int before = ThreadCount();
    {
        AudioDevice device(AudioMode::Auto);
        EXPECT_TRUE(device.hasDevice());
        EXPECT_TRUE(device.rendersItself());
        device.Advance(0.5);
        EXPECT_EQ(device.renderedFrames(), device.sampleRate() / 2);
    }
    EXPECT_EQ(ThreadCount(), before);
}
