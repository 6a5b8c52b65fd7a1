#include "backend/LocalSaveSystem.h"

#include <sys/stat.h>

#include <optional>
#include <string_view>

#include "platform/base/Log.h"
#include "platform/io/Application.h"
#include "platform/io/AtomicFile.h"
#include "platform/io/BinaryFormatter.h"

using engine::BinaryFormatter;

namespace {
constexpr const char* kLibraryName =
    "PinataPlunge.Game, Version=1.0.0.0, Culture=neutral, PublicKeyToken=null";
constexpr const char* kClassName = "LocalSaveData";

struct Field {
    const char* name;
    bool LocalSaveData::*flag;
};
constexpr Field kFields[] = {
    {"showTutorial", &LocalSaveData::showTutorial},
    {"muteSounds", &LocalSaveData::muteSounds},
    {"muteMusic", &LocalSaveData::muteMusic},
};

std::string Encode(const LocalSaveData& data) {
    BinaryFormatter::ClassObject object{kLibraryName, kClassName, {}};
    for (const Field& f : kFields)
        object.members.push_back({f.name, data.*f.flag});
    return BinaryFormatter::Serialize(object);
}

// The library name is not checked, so a later build of the game still reads the file.
std::optional<LocalSaveData> Decode(std::string_view bytes, std::string& why) {
    const auto object = BinaryFormatter::Deserialize(bytes, &why);
    if (!object) return std::nullopt;
    if (object->className != kClassName) {
        why = "it holds class '" + object->className + "', not " + kClassName;
        return std::nullopt;
    }
    if (object->members.size() != std::size(kFields)) {
        why = "it has " + std::to_string(object->members.size()) + " members, not " +
              std::to_string(std::size(kFields));
        return std::nullopt;
    }
    LocalSaveData data;
    for (const Field& f : kFields) {
        const BinaryFormatter::Member* member = object->Find(f.name);
        if (!member) {
            why = std::string("it has no member '") + f.name + "'";
            return std::nullopt;
        }
        const bool* value = std::get_if<bool>(&member->value);
        if (!value) {
            why = std::string("its member '") + f.name + "' is " +
                  BinaryFormatter::TypeName(BinaryFormatter::TypeOf(member->value)) + ", not Boolean";
            return std::nullopt;
        }
        data.*f.flag = *value;
    }
    return data;
}
} // namespace

std::string LocalSaveSystem::PathFor(const std::string& dataPath, const std::string& productName) {
    return dataPath + "/" + productName;
}

std::string LocalSaveSystem::GetPath() {
    return PathFor(engine::Application::persistentDataPath(), engine::Application::productName());
}

namespace {
// durable: on disk before it returns. Otherwise whole under its name at once, but a power loss
// may take it back: only for the defaults, which a missing or emptied file gives again anyway.
void Write(const std::string& path, const LocalSaveData& data, bool durable) {
    std::string bytes, error;
    // A file that cannot even be read may still hold the player's choices: kept, not replaced.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        engine::AtomicFile::Read(path, bytes, &error) == engine::AtomicFile::ReadStatus::Failed) {
        const std::string aside = engine::AtomicFile::MoveAside(path, &error);
        if (aside.empty()) {
            engine::Log::Error("local save " + path +
                               " not written: it cannot be read or moved aside: " + error);
            return;
        }
        engine::Log::Warning("local save " + path + " could not be read; kept as " + aside);
    }
    const bool written = durable ? engine::AtomicFile::Write(path, Encode(data), &error)
                                 : engine::AtomicFile::WriteUnsynced(path, Encode(data), &error);
    if (!written) engine::Log::Error("local save " + path + " not written: " + error);
}
} // namespace

void LocalSaveSystem::Save(const LocalSaveData& data) {
    Write(GetPath(), data, true);
}

LocalSaveData LocalSaveSystem::Load() {
    const std::string path = GetPath();
    std::string bytes, error;
    switch (engine::AtomicFile::Read(path, bytes, &error)) {
    case engine::AtomicFile::ReadStatus::Missing: {
        // A fresh install: nothing to lose yet, so the start does not wait for the disk.
        LocalSaveData defaults;
        Write(path, defaults, false);
        return defaults;
    }
    case engine::AtomicFile::ReadStatus::Failed:
        // Maybe only for now; overwriting what could not even be read might lose the player's settings.
        engine::Log::Error("local save " + path + " unreadable, using the defaults: " + error);
        return {};
    case engine::AtomicFile::ReadStatus::Ok:
        break;
    }

    std::string why;
    if (auto data = Decode(bytes, why)) return *data;

    const std::string aside = engine::AtomicFile::MoveAside(path, &error);
    if (aside.empty()) {
        engine::Log::Error("local save " + path + " is not usable (" + why +
                           ") and left in place, it cannot be moved aside: " + error);
        return {};
    }
    engine::Log::Warning("local save " + path + " is not usable (" + why + "); kept as " + aside +
                         ", the defaults replace it");
    LocalSaveData defaults;
    Save(defaults);
    return defaults;
}
