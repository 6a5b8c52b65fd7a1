#pragma once
// Keeps LocalSaveData in one file in the data folder, named after the product. Nothing is cached:
// each Load reads the file and each Save rewrites it whole.
#include <string>

#include "backend/LocalSaveData.h"

class LocalSaveSystem {
public:
    LocalSaveSystem() = delete;

    // persistentDataPath + "/" + productName (the folder is created if missing).
    static std::string GetPath();
    static std::string PathFor(const std::string& dataPath, const std::string& productName);

    // Replaces the file atomically; a failure is logged as an error, never thrown. A regular file
    // there that cannot be read is moved aside first (as below), never written over.
    static void Save(const LocalSaveData& data);

    // The stored record. No file: the defaults, saved. A file that is not a LocalSaveData: a
    // warning, the file moved to the first free "<path>.corrupt", "<path>.corrupt.1", ..., the
    // defaults saved in its place. A file that cannot be read at all: an error and the defaults,
    // the file left alone.
    static LocalSaveData Load();
};
