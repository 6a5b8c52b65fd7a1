#pragma once
// How many more items the pinata can swallow in the current run.
// The run economy fills in the deduction; until then a catch leaves the capacity as it is.
#include <cstdint>

#include "platform/Component.h"

class CapacityModel : public engine::Component {
public:
    static CapacityModel* Instance() { return instance; }
    void Awake() override { instance = this; }
    void OnDestroy() override {
        if (instance == this) instance = nullptr;
    }

    // Set to the record's SizeLevel at each run start.
    int32_t remainingCapacity = 0;

    // Once per caught item, after it has been credited.
    void OnItemCollectionDeductCapacity();

private:
    static CapacityModel* instance;
};
