#pragma once
// The scene's single item spawner: fills fixed rows of the shaft, a little ahead of the pinata,
// with an item, a rare item or an obstacle, and picks the items' looks from those the Length
// upgrade has unlocked.
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/base/Object.h"
#include "platform/scene/Component.h"
#include "platform/scene/GameObject.h"
#include "platform/scene/Routine.h"
#include "platform/scene/Template.h"
#include "platform/sprite/Sprite.h"

class ItemModel : public engine::Component {
public:
    static ItemModel* Instance() { return instance; }

    // Scene settings.
    engine::Template item; // named "Item": its copies are "Item(Clone)" and get a random look
    engine::Template obstacle;
    engine::Template rateItem;                               // the rare item
    std::vector<std::shared_ptr<engine::Sprite>> allSprites; // in the order they become available

    // Set by the without-enemies reward before a run; cleared when the level is removed.
    bool withoutEnemies = false;

    void Awake() override;
    void OnDestroy() override;

    // Started on the level with the new pinata; ends after the row at the surface, or as soon as
    // the pinata is gone or inactive. At most one row a frame.
    engine::Routine ItemSpawner(engine::GameObject* player);
    // The template for one row: 10 % rare, 20 % obstacle (ordinary in a without-enemies run), else ordinary.
    const engine::Template& DetermineItemToSpawn();
    // One of the unlocked looks; null while none is unlocked (the copy keeps its template's look).
    std::shared_ptr<engine::Sprite> DetermineItemSprite();

private:
    static ItemModel* instance;

    void CreateAvailableItemList();
    // Rows the pinata has left far behind can never be met again; removing them keeps a deep
    // shaft as cheap per frame as a shallow one.
    void DropRowsBelow(float y);

    static constexpr int32_t spawnInterval = 3; // between two rows
    static constexpr int32_t spawnBuffer = 10;  // how far above the pinata a row is placed

    std::vector<std::shared_ptr<engine::Sprite>> availableSprites;
    int32_t nextSpawnY = 0;
    std::deque<engine::Weak<engine::GameObject>> _liveRows; // lowest first
};
