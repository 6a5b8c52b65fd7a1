// The data path on a full disk: the store and the files say so (ENOSPC, "disk is full"), stay as
// they were, and the coins are all there once space returns.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include "backend/CloudSaveSystem.h"
#include "backend/SystemMaster.h"
#include "core/GameManager.h"
#include "platform/io/AtomicFile.h"
#include "platform/ui/Text.h"
#include "providers/backend/EmbeddedStore.h"
#include "services/AntiTamperGuard.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestGame.h"

namespace fs = std::filesystem;
using engine::AtomicFile;
using engine::EmbeddedStore;

namespace {

constexpr int kCoins = 1234;

// A small file system of the test's own when it may mount one (root in CI), else the game's own
// switch that makes its writes fail as a full disk does.
class SmallDisk {
public:
    SmallDisk() {
        const char* noMount = std::getenv("PINATA_TEST_NO_MOUNT"); // to try the other way here
        mounted_ = !(noMount && *noMount) &&
                   ::mount("tmpfs", dir_.path.c_str(), "tmpfs", 0, "size=512k,mode=0700") == 0;
    }
    ~SmallDisk() {
        Free();
        if (mounted_) ::umount2(dir_.path.c_str(), MNT_DETACH);
    }
    const std::string& path() const { return dir_.path; }
    bool real() const { return mounted_; }

    void Fill() {
        if (!mounted_) {
            ::setenv("PINATA_TEST_DISK_FULL", "1", 1);
            return;
        }
        const int fd = ::open((dir_.path + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        const int err = errno;
        ::close(fd);
        ASSERT_EQ(err, ENOSPC);
    }
    void Free() {
        ::unsetenv("PINATA_TEST_DISK_FULL");
        if (mounted_) ::unlink((dir_.path + "/filler").c_str());
    }

private:
    testfiles::TempDir dir_{"full_disk"};
    bool mounted_ = false;
};

// Everything but the store's own companions, which come and go with its connections, and the
// outbox's launch counter, which every launch moves on.
std::vector<std::pair<std::string, std::string>> Files(const std::string& data) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& name : testfiles::Listing(data)) {
        const std::string path = data + "/" + name;
        if (name.find("backend.sqlite3") == 0 || name == "sequence.json") continue;
        if (std::filesystem::is_directory(path)) {
            for (auto& [inner, bytes] : Files(path))
                out.emplace_back(name + "/" + inner, bytes);
        } else {
            out.emplace_back(name, testfiles::ReadAll(path));
        }
    }
    return out;
}

int64_t Coins(const std::string& data, const std::string& user) {
    EmbeddedStore store(EmbeddedStore::DefaultPath(data));
    EXPECT_TRUE(store.CheckIntegrity().ok());
    auto r = store.Get("GameData/" + user);
    return r.ok() && r.value.exists ? r.value.fields["TotalCurrency"].get<int64_t>() : -1;
}

class FullDisk : public ::testing::Test {
protected:
    // A player with coins, as an earlier launch left them.
    void SetUp() override {
        {
            testgame::TestGame first(data);
            first.AcceptConsentToMenu();
        }
        user = nlohmann::json::parse(testfiles::ReadAll(data + "/account.json"))["userId"];
        EmbeddedStore store(EmbeddedStore::DefaultPath(data));
        engine::DocValue doc = store.Get("GameData/" + user).value.fields;
        doc["TotalCurrency"] = kCoins; // as the game itself wrote it, with its seal
        ASSERT_TRUE(store.Set("GameData/" + user, AntiTamperGuard::Sealed(doc, data), false).ok());
    }

    SmallDisk disk;
    std::string data = disk.path() + "/data";
    std::string user;
};

TEST_F(FullDisk, StartUpSaysTheDiskIsFullThenStartsWithEveryCoinOnceSpaceReturns) {
    const auto before = Files(data);
    disk.Fill();
    testgame::TestGame game(data);
    ASSERT_TRUE(game.RunUntil([&] { return game.Visible("Label_ConnectionProblem"); }));
    EXPECT_FALSE(game.Visible("Label_Connecting"));
    const std::string shown = game.Obj("Label_ConnectionProblem")->GetComponent<engine::Text>()->text();
    EXPECT_NE(shown.find("disk is full"), std::string::npos) << shown;
    EXPECT_EQ(SystemMaster::startupProblem(), shown);
    EXPECT_EQ(game.Count("startup_problem"), 1); // once, however many pings retry it
    game.RunFrames(400);
    EXPECT_EQ(game.Count("startup_problem"), 1);
    EXPECT_FALSE(game.Visible("Menu"));

    disk.Free();
    ASSERT_TRUE(game.RunUntil([&] { return game.Pressable("Button_Start"); }));
    EXPECT_TRUE(SystemMaster::startupProblem().empty());
    EXPECT_FALSE(game.Visible("Connection"));
    ASSERT_TRUE(CloudSaveSystem::cloudSaveData);
    EXPECT_EQ(CloudSaveSystem::cloudSaveData->TotalCurrency, kCoins);
    EXPECT_EQ(Coins(data, user), kCoins);
    // Nothing left half-written: the same files (the local settings file is written anew only
    // with what it held), and no temp file.
    const auto after = Files(data);
    EXPECT_EQ(after, before);
}

TEST_F(FullDisk, BankingOnAFullDiskFailsCleanlyAndTheCoinsAreAllThereWhenSpaceReturns) {
    testgame::TestGame game(data);
    ASSERT_TRUE(game.RunUntil([&] { return game.Pressable("Button_Start"); }));
    const auto before = Files(data);

    disk.Fill();
    auto bank = [&](int coins) {
        GameManager* gm = GameManager::Instance();
        (void)gm->StartRoutine(CloudSaveSystem::Instance()->SafeModify({{"TotalCurrency", coins}}));
    };
    const int transactions = game.Count("transaction");
    bank(100);
    ASSERT_TRUE(game.RunUntil([&] { return game.Count("transaction") > transactions; }));
    EXPECT_EQ(game.OfKind("transaction").back()["outcome"], "failed");
    EXPECT_NE(game.OfKind("transaction").back()["error"].get<std::string>().find("disk is full"),
              std::string::npos)
        << game.OfKind("transaction").back().dump();
    EXPECT_EQ(CloudSaveSystem::cloudSaveData->TotalCurrency, kCoins); // not a failure dressed as success
    game.RunFrames(30);
    EXPECT_EQ(Files(data), before);
    EXPECT_EQ(Coins(data, user), kCoins); // whole, and the file checks out

    EXPECT_TRUE(game.Visible("SavingPending"));

    disk.Free(); // the kept change is retried by itself, and applied once
    ASSERT_TRUE(game.RunUntil([&] { return game.OfKind("transaction").back()["outcome"] == "ok"; }, 6000));
    game.RunFrames(600);
    EXPECT_FALSE(game.Visible("SavingPending"));
    EXPECT_EQ(CloudSaveSystem::cloudSaveData->TotalCurrency, kCoins + 100);
    EXPECT_EQ(Coins(data, user), kCoins + 100);
}

TEST_F(FullDisk, AtomicWritesOnAFullDiskFailWithTheReasonAndLeaveTheOldFile) {
    const std::string path = data + "/prefs.json";
    const std::string old = testfiles::ReadAll(path);
    disk.Fill();
    std::string error;
    EXPECT_FALSE(AtomicFile::Write(path, std::string(64 * 1024, 'x'), &error));
    EXPECT_NE(error.find(std::strerror(ENOSPC)), std::string::npos) << error;
    EXPECT_EQ(testfiles::ReadAll(path), old);
    for (const auto& name : testfiles::Listing(data))
        EXPECT_EQ(name.find(".tmp."), std::string::npos) << name;
}

} // namespace
