#pragma once

// The entry of the patient portal: activation, appointments, invoice deposits.
// Other folders include this header or one of the headers it includes; the rest of the folder is its own.
// Its use cases: `activate_patient_portal`, `push_portal_appointments`, `regenerate_portal_magic_link`,
// `deposit_one_invoice`, `upload_portal_invoices_bulk`, `preview_portal_deposit`, `list_undeposited_portal_sessions`.
//
// - `src/services/portal/`: the patient-portal client and wire formats (`portal_client`) and the activation,
//   appointment push and sign-in link use cases (`portal_service`); `src/commands/portal.cpp` their commands.
// - `src/services/portal/portal_deposit`: invoice deposits one by one and in bulk, their preview and the undeposited
//   list; a deposit sends only what the vault holds for that patient's invoice. `portal_patient` is the patient row
//   that activation and deposits send. The page's portal records (`PortalActivation`, `PortalDepositPlan`,
//   `PortalBulkDepositResult`) and the bodies the portal receives (`ActivatePatientPayload`,
//   `PortalAppointmentsPush`, absent values left out) are in `types/portal.h`; `types/account.h` holds
//   `AccountSession`.
#include "services/portal/portal_deposit.h"
#include "services/portal/portal_service.h"
