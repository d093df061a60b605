/*
 * Instantiates the nine patient records once for the program, matching the extern list that closes
 * types/patient.h; a record added to that list needs its line here too.
 */
#include "types/patient.h"

TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::CreatePatientInput);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::UpdatePatientInput);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::Patient);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::PatientListItem);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::RecentPatient);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::PatientMutuelleItem);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::PatientSessionTimelineItem);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::PatientBillingSummary);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::PatientMergeEvent);
