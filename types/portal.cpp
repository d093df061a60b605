/*
 * Instantiates the seven portal records once for the program, mirroring the extern list at the end
 * of types/portal.h; keep both lists equal.
 */
#include "types/portal.h"

TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::PortalActivation);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::PortalDepositPatient);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::PortalDepositPlan);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::PortalBulkDepositResult);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::ActivatePatientPayload);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::PortalAppointment);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::PortalAppointmentsPush);
