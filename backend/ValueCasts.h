#pragma once
// The game's conversions of loosely typed values: the value's compact JSON text is parsed as the
// type. Each throws std::invalid_argument (or std::out_of_range) naming the value it refused. Kept
// apart from CloudSaveSystem so the service checks documents with the very same conversions.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sdk/BackendSdk.h"

class ValueCasts {
public:
    static int32_t ToInt(const engine::DocValue& obj);
    static bool ToBool(const engine::DocValue& obj);
    static float ToFloat(const engine::DocValue& obj);
    static std::string ToString(const engine::DocValue& obj);
    static std::vector<int32_t> ToIntArray(const engine::DocValue& obj);
    static std::vector<bool> ToBoolArray(const engine::DocValue& obj);
};
