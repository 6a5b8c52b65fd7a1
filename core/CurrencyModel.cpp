#include "core/CurrencyModel.h"

CurrencyModel* CurrencyModel::instance = nullptr;

// The three bodies below are placeholders: the run economy gives them their crediting and banking.

void CurrencyModel::AddDuringValue(float /*itemHeight*/, bool /*isRare*/, engine::Vector2 /*textMeshPos*/) {}

void CurrencyModel::GameOverSaveDuringCoins() {}

void CurrencyModel::TripleAndSaveDuringCoins() {}
