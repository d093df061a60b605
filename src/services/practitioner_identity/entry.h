#pragma once

// The entry of the billing identity of the practitioner.
// Other folders include this header or one of the headers it includes; the rest of the folder is its own.
// Its use cases: `get_practitioner_identity`, `save_practitioner_identity`, `validate_practitioner_identity`,
// `read_invoice_profile`.
//
// - `services/account/practitioner_profile_file`: the cached "practitioner.json".
// - `src/services/practitioner_identity/`: the billing identity typed in the billing settings (SIREN or SIRET, an
//   RPPS and an ADELI apart, the practice's address; validated, kept in `app_settings`; a stored identity whose
//   single number was a 9-digit ADELI reads it as the ADELI), merged under the account's profile into the profile
//   every invoice prints (`read_invoice_profile`, an `InvoiceProfile`: the account's one identifier is an ADELI when
//   it has 9 digits); the stored setting and the reply are the records `PractitionerIdentity` and
//   `PractitionerIdentityView` of `types/practitioner.h` (keys sorted); commands `get_practitioner_identity` and
//   `save_practitioner_identity` in `src/commands/invoice_settings.cpp`.
#include "services/practitioner_identity/practitioner_identity.h"
