#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "crypto/secure_buffer.h"
#include "runtime/app_handle.h"
#include "services/service_error.h"
#include "types/invoice.h"

// The invoice settings file "invoice_setting.json" in the application configuration folder. It
// is read while the vault is locked; only the SMTP password is protected, encrypted under a
// subkey of the vault's master key. No cache: every read goes to the file, every write replaces
// it whole (atomically, 0600).
namespace tolvarek_desktop::services::invoice_settings {

using tolvarek_types::InvoiceSettings;

// The vault's master key while it is unlocked, nothing while it is locked.
using OptionalKey = std::optional<crypto::SecureBuffer>;

inline constexpr const char* kConfigurationUnavailable = "configuration unavailable";
inline constexpr const char* kLockedPasswordText =
    "La base de données doit être déverrouillée pour sauvegarder des identifiants SMTP.";

// "configuration unavailable" when the configuration folder is unknown.
TextResult<std::filesystem::path> invoice_settings_path(const runtime::AppHandle& app);

// As stored (password in its stored form); the defaults when there is no file.
TextResult<InvoiceSettings> read_invoice_settings_raw(const runtime::AppHandle& app);

// Password in clear form: decrypted with the key, empty without one or when it does not decrypt.
// A password stored in clear is returned as is and, with a key, encrypted in the file.
TextResult<InvoiceSettings> read_invoice_settings_decrypted(const runtime::AppHandle& app, const OptionalKey& key);

// Port range, host and sender when a host is set, template lengths; the first failure.
Checked<void> validate_invoice_settings(const InvoiceSettings& settings);

// Stores `settings`: an empty password keeps the stored one, any other text is encrypted (which
// needs the key). Returns the record as now stored, password in clear form.
TextResult<InvoiceSettings> write_invoice_settings_encrypted(const runtime::AppHandle& app,
                                                             const InvoiceSettings& settings, const OptionalKey& key);

// Whether a password is stored (the replies to the page never carry it).
bool stored_password_set(const runtime::AppHandle& app);

}  // namespace tolvarek_desktop::services::invoice_settings
