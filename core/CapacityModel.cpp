#include "core/CapacityModel.h"

CapacityModel* CapacityModel::instance = nullptr;

// A placeholder: the run economy gives it the deduction and the end of the ascent at zero.
void CapacityModel::OnItemCollectionDeductCapacity() {}
