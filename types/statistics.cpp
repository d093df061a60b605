/*
 * Runs the instantiation macro on the eleven statistics records of types/statistics.h, in the
 * order of the extern list that closes that header. The two lists name the same types, so a record
 * added to one belongs in the other too.
 */
#include "types/statistics.h"

TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::DashboardStats);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::FinancialSummary);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::RevenueBucket);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::RevenueByTariff);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::TherapyDurationStats);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::PatientEngagement);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::PatientFlow);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::NoShowPeriodStats);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::NoShowStats);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::SessionStatusGroupStat);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::SessionModalityStat);
