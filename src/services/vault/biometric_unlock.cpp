/*
 * Runs the biometric store's operations on the blocking pool and turns their exceptions into texts
 * for the caller. Enabling proves the password by unwrapping the master key with it before the
 * store sees that key.
 */
#include "services/vault/biometric_unlock.h"

#include <exception>

#include "database/biometric.h"
#include "database/key_files/mkw_file.h"
#include "logging/log.h"
#include "runtime/thread_pool.h"
#include "services/vault/vault_text.h"

namespace tolvarek_desktop::services::vault {

TextResult<bool> biometric_enabled(const std::string& db_path) {
  try {
    return runtime::run_blocking([db_path] { return db::bio_is_enabled(db_path); });
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

std::optional<std::string> enable_biometric_unlock(const std::string& db_path, std::string_view current_password) {
  if (is_blank(current_password)) return std::string("current password required");
  try {
    // Capturing by reference works because the call hands back the lambda's result, so the locals
    // outlive it.
    std::string failure = runtime::run_blocking([&]() -> std::string {
      // Optional so that loading and storing have separate try blocks: a failed load gives one
      // fixed text whatever the cause, while a failed store passes on its own text.
      std::optional<db::MasterKey> key;
      try {
        key.emplace(db::load_master_key(db_path, current_password));
      } catch (const std::exception&) {
        return "invalid current password";
      }
      try {
        db::biometric_store_master_key(db_path, *key);
      } catch (const std::exception& e) {
        return e.what();
      }
      return {};
    });
    if (!failure.empty()) return failure;
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

std::optional<std::string> disable_biometric_unlock(const std::string& db_path) {
  try {
    runtime::run_blocking([db_path] { db::biometric_disable(db_path); });
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  // Reached only when the store raised nothing, so a failed disable is not logged as done.
  TLOG_INFO("security", "biometric unlock disabled");
  return std::nullopt;
}

std::optional<std::string> unlock_with_biometric(const std::string& db_path) {
  try {
    // The result is dropped and an exception swallowed, so both outcomes reach the same text
    // below.
    runtime::run_blocking([db_path] { db::biometric_load_master_key(db_path); });
  } catch (const std::exception&) {
  }
  // No path on this platform yields a key.
  return std::string("biometric unlock failed");
}

}  // namespace tolvarek_desktop::services::vault
