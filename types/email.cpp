/*
 * Instantiates the eight e-mail records in the order of the header's extern list, with a nested
 * record ahead of the one that holds it.
 */
#include "types/email.h"

TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::EmailSendPlanPatient);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::EmailSendPlan);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::EmailPatientPreview);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::EmailSendDeliveryEvent);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::EmailSendJobStatus);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::EmailSendSummary);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::SendInvoiceEmailResult);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::SmtpTestConnectionResult);
