#pragma once
// Stored key-value settings (strings, ints, floats) in one JSON object file.
//
// The file is read on first use, so a run that never touches prefs never touches the disk. Every
// change is written at once and atomically. A damaged file is moved aside to "<file>.corrupt"
// (then ".corrupt.1", ...: nothing is lost) and the prefs start empty. Main thread only.
#include <string>

#include <nlohmann/json.hpp>

namespace engine {

class Prefs {
public:
    explicit Prefs(std::string filePath);
    ~Prefs();
    Prefs(const Prefs&) = delete;

    // The running engine's prefs.
    static Prefs& Current();

    // A stored value of another type counts as absent and gives the default; ints read as floats.
    std::string GetString(const std::string& key, const std::string& defaultValue = "") const;
    int GetInt(const std::string& key, int defaultValue = 0) const;
    float GetFloat(const std::string& key, float defaultValue = 0) const;

    // Each of these saves at once. Values that cannot be stored (non-finite floats, text that is
    // not UTF-8) are refused with an error and change nothing.
    void SetString(const std::string& key, const std::string& value);
    void SetInt(const std::string& key, int value);
    void SetFloat(const std::string& key, float value);
    void DeleteKey(const std::string& key);
    void DeleteAll();

    bool HasKey(const std::string& key) const;

    // Writes the prefs now; false (with a logged error) when that fails. Values stay in memory
    // either way, and the next change tries again.
    bool Save();

    const std::string& filePath() const { return path_; }

private:
    void EnsureLoaded() const;
    void Load() const;
    void MoveAside() const;
    void Put(const std::string& key, nlohmann::json value);

    std::string path_;
    mutable nlohmann::json values_ = nlohmann::json::object();
    mutable bool loaded_ = false;
    // Off when an unreadable file could not be moved aside: saving would overwrite it.
    mutable bool writable_ = true;
};

} // namespace engine
