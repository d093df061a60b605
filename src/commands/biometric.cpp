// Biometric unlock: this platform has no biometric store, so the commands report it unsupported.
#include <string>

#include "app/app_state.h"
#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "crypto/secure_buffer.h"
#include "database/biometric.h"
#include "database/master_key.h"
#include "logging/log.h"
#include "runtime/thread_pool.h"
#include "services/vault/vault_text.h"

namespace tolvarek_desktop::commands {

namespace {

CommandReply biometric_availability(CommandContext& ctx) {
  try {
    const std::string path = ctx.state.db_path;
    bool enabled = runtime::run_blocking([path] { return db::bio_is_enabled(path); });
    // Keys in this order: "availability", then "is_enabled".
    return CommandReply::success({{"availability", "unsupported"}, {"is_enabled", enabled}});
  } catch (const std::exception& e) {
    return CommandReply::failure_text(e.what());
  }
}

CommandReply enable_biometric_unlock(CommandContext& ctx) {
  std::string password = ctx.args.required<std::string>("currentPassword");
  struct Wipe {
    std::string& s;
    ~Wipe() { crypto::secure_wipe(s); }
  } wipe{password};
  if (services::vault::is_blank(password)) return CommandReply::failure_text("current password required");
  const std::string path = ctx.state.db_path;
  try {
    std::string failure = runtime::run_blocking([&]() -> std::string {
      std::optional<db::MasterKey> key;
      try {
        key.emplace(db::load_master_key(path, password));
      } catch (const std::exception&) {
        return "invalid current password";
      }
      try {
        db::biometric_store_master_key(path, *key);
      } catch (const std::exception& e) {
        return e.what();
      }
      return {};
    });
    if (!failure.empty()) return CommandReply::failure_text(failure);
    return CommandReply::success(nullptr);
  } catch (const std::exception& e) {
    return CommandReply::failure_text(e.what());
  }
}

CommandReply disable_biometric_unlock(CommandContext& ctx) {
  try {
    const std::string path = ctx.state.db_path;
    runtime::run_blocking([path] { db::biometric_disable(path); });
  } catch (const std::exception& e) {
    return CommandReply::failure_text(e.what());
  }
  TLOG_INFO("security", "biometric unlock disabled");
  return CommandReply::success(nullptr);
}

CommandReply unlock_with_biometric(CommandContext& ctx) {
  try {
    const std::string path = ctx.state.db_path;
    runtime::run_blocking([path] { db::biometric_load_master_key(path); });
  } catch (const std::exception&) {
  }
  // No path on this platform yields a key.
  return CommandReply::failure_text("biometric unlock failed");
}

}  // namespace

void register_biometric_commands(CommandRegistry& registry) {
  registry.add("biometric_availability", biometric_availability);
  registry.add("enable_biometric_unlock", enable_biometric_unlock);
  registry.add("disable_biometric_unlock", disable_biometric_unlock);
  registry.add("unlock_with_biometric", unlock_with_biometric);
}

}  // namespace tolvarek_desktop::commands
