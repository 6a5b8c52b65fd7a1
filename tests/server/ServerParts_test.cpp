// The service's parts on their own: tokens, the rate limit, placement by id, and the start-up
// settings with their errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "server/RateLimiter.h"
#include "server/ServerConfig.h"
#include "server/ShardMap.h"
#include "server/TokenSigner.h"
#include "tests/support/CaseName.h"

namespace {

const std::string kId = "0123456789abcdef0123456789abcdef";

TEST(ServerToken, ASignedTokenNamesItsPlayerUntilItExpires) {
    const TokenSigner s("a-token-key-of-forty-bytes-0123456789abc");
    const std::string t = s.Sign(kId, 1000);
    EXPECT_EQ(s.Verify(t, 999), kId);
    EXPECT_FALSE(s.Verify(t, 1000));
    EXPECT_FALSE(TokenSigner("another-key-of-forty-bytes-0123456789abc").Verify(t, 999));
    // Any changed character is a different token.
    for (size_t i = 0; i < t.size(); ++i) {
        std::string changed = t;
        changed[i] = changed[i] == 'a' ? 'b' : 'a';
        EXPECT_FALSE(s.Verify(changed, 999)) << changed;
    }
    EXPECT_FALSE(s.Verify(t + "x", 999));
    EXPECT_FALSE(s.Verify("", 999));
}

TEST(ServerRateLimit, ABurstThenTheRefillRate) {
    RateLimiter limit(2, 4);
    const auto t0 = RateLimiter::Clock::time_point{} + std::chrono::hours(1);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(limit.Take("10.0.0.1", t0), 0);
    EXPECT_EQ(limit.Take("10.0.0.1", t0), 1);
    EXPECT_EQ(limit.Take("10.0.0.2", t0), 0) << "each address has its own bucket";
    EXPECT_EQ(limit.Take("10.0.0.1", t0 + std::chrono::milliseconds(500)), 0);
    EXPECT_EQ(limit.Take("10.0.0.1", t0 + std::chrono::milliseconds(500)), 1);
    EXPECT_EQ(RateLimiter(0, 0).Take("10.0.0.1", t0), 0) << "0 is no limit";
}

TEST(ServerShardMap, PlacesPlayersByTheFirstEightHexDigitsAndEverythingElseOnTheFirst) {
    const ShardMap three(3);
    EXPECT_EQ(three.ForUser("00000005" + std::string(24, '0')), 2);
    EXPECT_EQ(three.ForUser("ffffffff" + std::string(24, 'f')), static_cast<int>(0xffffffffu % 3));
    EXPECT_EQ(three.ForPath("GameData", "00000004" + std::string(24, '0')), 1);
    EXPECT_EQ(three.ForPath("Data", "All Data"), 0);
    EXPECT_EQ(three.ForPath("GameData", "not-a-player"), 0);
    EXPECT_EQ(ShardMap(1).ForUser(kId), 0);
}

struct BadFlags {
    const char* name;
    std::vector<std::string> args;
    const char* says;
};
using casename::PrintTo;

const std::vector<BadFlags> kBadFlags = {
    {"NoDatabase", {"--token-key", "k"}, "no database"},
    {"NoTokenKey", {"--database", "postgresql:///x"}, "no token key"},
    {"UnknownFlag", {"--database", "d", "--token-key", "k", "--colour", "red"}, "unknown flag --colour"},
    {"PortOutOfRange", {"--database", "d", "--token-key", "k", "--listen", "127.0.0.1:70000"}, "listen port"},
    {"ListenWithoutPort", {"--database", "d", "--token-key", "k", "--listen", "localhost"}, "HOST:PORT"},
    {"PoolOfZero", {"--database", "d", "--token-key", "k", "--pool", "0"}, "--pool"},
    {"NegativeRate", {"--database", "d", "--token-key", "k", "--rate-limit", "-3"}, "--rate-limit"},
    {"FlagWithoutValue", {"--database"}, "needs a value"},
    {"MissingConfigFile", {"--config", "/nonexistent/pinata.json"}, "cannot read"},
};

class ServerConfigErrors : public ::testing::TestWithParam<BadFlags> {};

TEST_P(ServerConfigErrors, NameTheSetting) {
    std::vector<std::string> args = {"pinata-server"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    try {
        ServerConfig::Parse(static_cast<int>(argv.size()), argv.data());
        FAIL() << "accepted";
    } catch (const ServerConfigError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().says), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Flags, ServerConfigErrors, ::testing::ValuesIn(kBadFlags), casename::ByName{});

TEST(ServerConfigFile, FlagsOverrideTheFile) {
    const std::string path = ::testing::TempDir() + "/pinata-server-config.json";
    {
        std::ofstream out(path);
        out << R"({"listen": "127.0.0.1:9000", "databases": ["postgresql:///a", "postgresql:///b"],
                   "tokenKeyFile": "/k", "operatorKeyFile": "/o", "pool": 3})";
    }
    std::vector<std::string> args = {"pinata-server", "--config", path, "--pool", "5"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    const ServerConfig c = ServerConfig::Parse(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(c.listenPort, 9000);
    EXPECT_EQ(c.databases, (std::vector<std::string>{"postgresql:///a", "postgresql:///b"}));
    EXPECT_EQ(c.tokenKeyFile, "/k");
    EXPECT_EQ(c.operatorKeyFile, "/o");
    EXPECT_EQ(c.pool, 5);
    std::remove(path.c_str());
}

} // namespace
