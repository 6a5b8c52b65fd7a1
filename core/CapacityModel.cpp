#include "core/CapacityModel.h"

#include "core/PlayerEngine.h"
#include "core/UIManager.h"

CapacityModel* CapacityModel::instance = nullptr;

void CapacityModel::OnItemCollectionDeductCapacity() {
    remainingCapacity -= 1;
    if (UIManager* ui = UIManager::Instance()) ui->RefreshDuringCapacity();
    // The catch that fills the pinata has already been credited; it only ends the ascent.
    if (remainingCapacity <= 0) {
        if (PlayerEngine* player = PlayerEngine::Instance()) player->EndAscend();
    }
}
