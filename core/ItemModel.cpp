/*
 * Fills the shaft with rows while the pinata climbs. LevelManager starts ItemSpawner for each new
 * pinata; it rebuilds the list of unlocked looks, then places a row whenever nextSpawnY comes
 * within reach and moves nextSpawnY up by the interval. Because rows are added from the bottom up,
 * DropRowsBelow can remove old ones from the front of _liveRows.
 */
#include "core/ItemModel.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "backend/CloudSaveSystem.h"
#include "platform/base/Random.h"
#include "platform/render/SpriteRenderer.h"
#include "platform/scene/Scene.h"
#include "platform/scene/Transform.h"

ItemModel* ItemModel::instance = nullptr;

namespace {
constexpr int32_t kLevelsPerLook = 25; // one more item look for every 25 Length levels
constexpr float kFieldHalfWidth = 2.3f;
// Well below anything the camera shows, and the pinata never goes back down.
constexpr float kRowsKeptBelow = 20;

int32_t LengthLevel() {
    const auto record = CloudSaveSystem::cloudSaveData;
    return record ? record->LengthLevel : 0;
}

int32_t ToInt32(int64_t v) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}
} // namespace

void ItemModel::Awake() {
    instance = this;
}

void ItemModel::OnDestroy() {
    if (instance == this) instance = nullptr;
}

void ItemModel::CreateAvailableItemList() {
    availableSprites.clear();
    // Integer division: level 60 unlocks the first two sprites, and below 25 none. The loop also
    // stops at the end of allSprites.
    const int32_t unlocked = LengthLevel() / kLevelsPerLook;
    for (int32_t i = 0; i < unlocked && static_cast<size_t>(i) < allSprites.size(); ++i)
        availableSprites.push_back(allSprites[static_cast<size_t>(i)]);
}

const engine::Template& ItemModel::DetermineItemToSpawn() {
    // One roll from 0 to 99 decides: 0 to 9 is rare, 10 to 29 an obstacle, the rest ordinary.
    const int r = engine::Random::Int(0, 100);
    if (r < 10) return rateItem;
    if (r >= 30) return item;
    return withoutEnemies ? item : obstacle;
}

std::shared_ptr<engine::Sprite> ItemModel::DetermineItemSprite() {
    if (availableSprites.empty()) return nullptr;
    const int last =
        static_cast<int>(std::min<size_t>(availableSprites.size(), std::numeric_limits<int>::max()));
    // The upper bound is exclusive, so passing the count is right: three looks give indices 0 to
    // 2.
    return availableSprites[static_cast<size_t>(engine::Random::Int(0, last))];
}

void ItemModel::DropRowsBelow(float y) {
    // Entries whose object is already gone, such as swallowed items, are dropped once they reach
    // the front. The first live row at or above y ends the search, as the later ones lie higher.
    while (!_liveRows.empty()) {
        engine::GameObject* row = _liveRows.front().get();
        if (row && !row->destroyed() && row->transform().position().y >= y) return;
        if (row && !row->destroyed()) row->scene().Destroy(*row);
        _liveRows.pop_front();
    }
}

engine::Routine ItemModel::ItemSpawner(engine::GameObject* player) {
    const engine::Weak<engine::GameObject> pinata(player);
    CreateAvailableItemList();
    // A new run starts from the bottom; whatever the last one left is the level's to remove.
    _liveRows.clear();
    // Level 9 gives rows at -9, -6, -3 and 0; level 10 gives -10, -7, -4 and -1. Negating in 64
    // bits keeps the lowest 32-bit value from overflowing.
    nextSpawnY = ToInt32(-static_cast<int64_t>(LengthLevel()));

    for (;;) {
        engine::GameObject* p = pinata.get();
        if (!p || p->destroyed() || !p->activeInHierarchy()) co_return;
        const float y = p->transform().position().y;
        DropRowsBelow(y - kRowsKeptBelow);
        if (y + static_cast<float>(spawnBuffer) >= static_cast<float>(nextSpawnY)) {
            const float x = engine::Random::Float(-kFieldHalfWidth, kFieldHalfWidth);
            const engine::Template& chosen = DetermineItemToSpawn();
            engine::GameObject& copy =
                gameObject().scene().Instantiate(chosen, {x, static_cast<float>(nextSpawnY), 0});
            if (copy.name() == "Item(Clone)")
                if (std::shared_ptr<engine::Sprite> look = DetermineItemSprite())
                    if (auto* renderer = copy.GetComponent<engine::SpriteRenderer>()) renderer->sprite = look;
            _liveRows.emplace_back(&copy);
            // The row at the surface, when the depth is a multiple of the interval, is the last.
            const int64_t next = static_cast<int64_t>(nextSpawnY) + spawnInterval;
            nextSpawnY = ToInt32(next);
            if (next > 0) co_return;
        }
        co_await engine::NextFrame{};
    }
}
