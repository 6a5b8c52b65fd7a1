#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/audio/AudioDevice.h"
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
