// The local settings file: any bytes as the stored file. The binary reader never reads past the
// end and what it accepts writes back the same way; Load keeps the file when it is a usable
// LocalSaveData and otherwise keeps the bytes aside and saves the defaults.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <unistd.h>

#include "backend/LocalSaveSystem.h"
#include "platform/base/Log.h"
#include "platform/io/Application.h"
#include "platform/io/AtomicFile.h"
#include "platform/io/BinaryFormatter.h"

namespace {
using engine::BinaryFormatter;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "LocalSave fuzz: %s\n", what);
    std::abort();
}

// A data folder of its own, in memory when it can be so the writes cost little, removed at exit.
// Returns the bytes of a file holding the defaults.
std::string g_dir;
const std::string& SetUp() {
    static const std::string defaults = [] {
        engine::Log::SetEnabled(false);
        g_dir = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
        g_dir += "/pinata-fuzz-localsave-" + std::to_string(getpid());
        engine::AtomicFile::CreateDirectories(g_dir);
        engine::Application::InstallDataPath(g_dir);
        std::atexit([] { std::filesystem::remove_all(g_dir); });
        LocalSaveSystem::Save(LocalSaveData{});
        return ReadAll(LocalSaveSystem::GetPath());
    }();
    return defaults;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const auto object = BinaryFormatter::Deserialize(bytes);
    if (!object) return 0; // Load only keeps such a file aside

    const std::string canonical = BinaryFormatter::Serialize(*object);
    const auto again = BinaryFormatter::Deserialize(canonical);
    Check(again.has_value(), "what was read does not read back once written");
    Check(BinaryFormatter::Serialize(*again) == canonical, "a second round trip changes the bytes");

    const std::string& defaults = SetUp();
    const std::string path = LocalSaveSystem::GetPath();
    std::remove((path + ".corrupt").c_str());
    Check(engine::AtomicFile::Write(path, bytes), "the test file could not be written");
    const LocalSaveData loaded = LocalSaveSystem::Load();
    const std::string after = ReadAll(path);
    if (after == bytes) {
        // Kept: it was read as it stands.
        const bool* flags[] = {object->Get<bool>("showTutorial"), object->Get<bool>("muteSounds"),
                               object->Get<bool>("muteMusic")};
        Check(flags[0] && flags[1] && flags[2], "a file without the three flags was kept");
        Check(loaded.showTutorial == *flags[0] && loaded.muteSounds == *flags[1] &&
                  loaded.muteMusic == *flags[2],
              "the flags loaded are not the file's");
    } else {
        Check(loaded == LocalSaveData{}, "a refused file did not give the defaults");
        Check(ReadAll(path + ".corrupt") == bytes, "a refused file was not kept aside whole");
        Check(after == defaults, "a refused file was not replaced by the defaults");
    }
    return 0;
}
