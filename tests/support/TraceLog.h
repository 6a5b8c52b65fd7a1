#pragma once
// A test's copy of the trace, and the questions the tests ask of it.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace testtrace {

struct TraceLog {
    std::vector<nlohmann::json> trace;

    std::vector<nlohmann::json> OfKind(const std::string& kind) const {
        std::vector<nlohmann::json> out;
        for (auto& j : trace)
            if (j["k"] == kind) out.push_back(j);
        return out;
    }
    int Count(const std::string& kind) const { return static_cast<int>(OfKind(kind).size()); }
    int Sounds(const std::string& key) const {
        int n = 0;
        for (auto& j : trace)
            n += j["k"] == "sound_request" && j["key"] == key;
        return n;
    }
    const nlohmann::json* LastSound() const {
        for (auto it = trace.rbegin(); it != trace.rend(); ++it)
            if ((*it)["k"] == "sound_request") return &*it;
        return nullptr;
    }
    // A log line containing part, of any level (or of the level given).
    bool Logged(const std::string& part, const char* level = nullptr) const {
        for (auto& j : trace)
            if (j["k"] == "log" && (!level || j["level"] == level) &&
                j["text"].get<std::string>().find(part) != std::string::npos)
                return true;
        return false;
    }
    bool LoggedError(const std::string& part) const { return Logged(part, "error"); }
};

} // namespace testtrace
