#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "database/database.h"
#include "services/service_error.h"

// The practice's own settings, one text value per key in the vault's app_settings table, and the
// onboarding flag kept among them.
namespace tolvarek_desktop::services {

// A key that is not blank and at most 128 characters, a value of at most 1 MiB of UTF-8. The
// ValidationError is built directly, without a log event.
Checked<void> validate_app_setting(std::string_view key, std::string_view value);

// The stored text, or nothing for an unknown key. A value stored as another type fails like a
// typed read of the engine.
Checked<std::optional<std::string>> get_app_setting(const db::Database& db, const std::string& key);
// Inserts or replaces the value; the caller has validated it.
Checked<void> set_app_setting(const db::Database& db, const std::string& key, const std::string& value);

// Whether onboarding was completed ("onboarding_completed" = "true"); false while never set.
// Failures are the engine's texts.
TextResult<bool> get_onboarding_completed(const db::Database& db);
TextResult<void> set_onboarding_completed(const db::Database& db, bool completed);

}  // namespace tolvarek_desktop::services
