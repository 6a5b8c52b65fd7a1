#pragma once
// How many more items the pinata can swallow in the current run.
#include <cstdint>

#include "platform/scene/Component.h"

class CapacityModel : public engine::Component {
public:
    static CapacityModel* Instance() { return instance; }
    void Awake() override { instance = this; }
    void OnDestroy() override {
        if (instance == this) instance = nullptr;
    }

    // Set to the record's SizeLevel at each run start.
    int32_t remainingCapacity = 0;

    // Once per caught item, after it has been credited; the last unit ends the ascent.
    void OnItemCollectionDeductCapacity();

private:
    static CapacityModel* instance;
};
