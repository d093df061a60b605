/*
 * Runs the instantiation macro on the four tariff records that types/tariff.h declares.
 */
#include "types/tariff.h"

TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::CreateTariffInput);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::UpdateTariffInput);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::TariffItem);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::TariffPriceHistoryItem);
