#pragma once
// The pools of every configured database, in the configuration's order, and where players live.
#include <memory>
#include <vector>

#include "server/PgPool.h"
#include "server/ShardMap.h"

struct Databases {
    std::vector<std::unique_ptr<PgPool>> pools;
    ShardMap shards{1};

    PgPool& at(int i) { return *pools[static_cast<size_t>(i)]; }
    bool AllHealthy() const {
        for (const auto& p : pools)
            if (!p->healthy()) return false;
        return true;
    }
};
