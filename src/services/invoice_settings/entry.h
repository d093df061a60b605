#pragma once

// The entry of the invoice settings file.
// Other folders include this header or one of the headers it includes; the rest of the folder is its own.
// Its use cases: `read_invoice_settings_decrypted`, `validate_invoice_settings`, `write_invoice_settings_encrypted`,
// `stored_password_set`.
//
// - `types/invoice.h`: `InvoiceSettings` (the "invoice_setting.json" codec, lenient: missing keys take defaults),
//   `InvoiceRenderItem`, `GenerateInvoicesResult`, `DuplicateInvoiceNumber`, `InvoiceCleanupResult`.
// - `src/services/invoice_settings/`: the settings file (read, validate, write atomically at 0600, SMTP password
//   encrypted under a subkey of the master key); `src/app/invoice_settings_access` takes the key from the database
//   slot (`read_invoice_settings_with_password`).
#include "services/invoice_settings/invoice_settings_file.h"
