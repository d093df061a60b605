#include "commands/app_settings.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app_state.h"
#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "crypto/uuid.h"
#include "database/database.h"
#include "domain/text.h"
#include "logging/log.h"
#include "runtime/thread_pool.h"

namespace tolvarek_desktop::commands {

namespace {

constexpr const char* kTarget = "settings";
constexpr std::size_t kMaxKeyChars = 128;
constexpr std::size_t kMaxValueBytes = 1048576;

const char* sqlite_type_name(std::string_view type) {
  if (type == "null") return "Null";
  if (type == "integer") return "Integer";
  if (type == "real") return "Real";
  if (type == "blob") return "Blob";
  return "Text";
}

using Outcome = std::variant<std::monostate, CommandError>;

Outcome upsert_setting(const db::Database& db, const std::string& key, const std::string& value) {
  try {
    auto conn = db.connection();
    auto st = conn->prepare(
        "INSERT INTO app_settings (key, value) VALUES (?1, ?2) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    st.bind(1, std::string_view(key)).bind(2, std::string_view(value));
    st.step();
    return std::monostate{};
  } catch (const db::DatabaseError& e) {
    return CommandError::from_database_error(e);
  } catch (const db::SqlError& e) {
    return CommandError::from_sql_error(e);
  }
}

std::variant<std::optional<std::string>, CommandError> read_setting(const db::Database& db, const std::string& key) {
  try {
    auto conn = db.connection();
    // typeof() lets a value that is not text fail like a typed read instead of being coerced.
    auto st = conn->prepare("SELECT value, typeof(value) FROM app_settings WHERE key = ?1");
    st.bind(1, std::string_view(key));
    if (!st.step()) return std::optional<std::string>();
    std::string type = st.column_text(1);
    if (type != "text") {
      return CommandError::from_sql_error(db::SqlError(
          20, std::string("Invalid column type ") + sqlite_type_name(type) + " at index: 0, name: value"));
    }
    return std::optional<std::string>(st.column_text(0));
  } catch (const db::DatabaseError& e) {
    return CommandError::from_database_error(e);
  } catch (const db::SqlError& e) {
    return CommandError::from_sql_error(e);
  }
}

}  // namespace

std::optional<CommandError> validate_app_setting(std::string_view key, std::string_view value) {
  if (domain::text::trim(key).empty()) return CommandError::validation("[app_setting.key] clé vide");
  if (domain::text::char_count(key) > kMaxKeyChars) {
    return CommandError::validation("[app_setting.key] longueur maximale " + std::to_string(kMaxKeyChars));
  }
  if (value.size() > kMaxValueBytes) {
    return CommandError::validation("[app_setting.value] taille maximale " + std::to_string(kMaxValueBytes) +
                                    " octets");
  }
  return std::nullopt;
}

namespace {

CommandReply get_app_setting(CommandContext& ctx) {
  auto key = ctx.args.required<std::string>("key");
  auto guard = require_unlocked_database(ctx.state);
  if (auto* err = std::get_if<CommandError>(&guard)) return CommandReply::failure(*err);
  db::Database db = std::get<db::Database>(std::move(guard));

  std::variant<std::optional<std::string>, CommandError> result;
  try {
    result = runtime::run_blocking([db = std::move(db), key] { return read_setting(db, key); });
  } catch (const std::exception& e) {
    return CommandReply::failure(CommandError::internal_op("get_app_setting", e.what()));
  }
  if (auto* err = std::get_if<CommandError>(&result)) return CommandReply::failure(*err);
  const auto& value = std::get<std::optional<std::string>>(result);
  return CommandReply::success(value ? nlohmann::json(*value) : nlohmann::json());
}

CommandReply set_app_setting(CommandContext& ctx) {
  auto key = ctx.args.required<std::string>("key");
  auto value = ctx.args.required<std::string>("value");
  const std::string request_id = crypto::random_uuid_v4();
  TLOG_INFO(kTarget, "set_app_setting started", {"request_id", request_id}, {"key", key});

  if (auto invalid = validate_app_setting(key, value)) return CommandReply::failure(*invalid);
  auto guard = require_unlocked_database(ctx.state);
  if (auto* err = std::get_if<CommandError>(&guard)) return CommandReply::failure(*err);
  db::Database db = std::get<db::Database>(std::move(guard));

  Outcome outcome;
  try {
    outcome = runtime::run_blocking(
        [db = std::move(db), key = std::move(key), value = std::move(value)] { return upsert_setting(db, key, value); });
  } catch (const std::exception& e) {
    return CommandReply::failure(CommandError::internal_op("set_app_setting", e.what()));
  }
  if (auto* err = std::get_if<CommandError>(&outcome)) {
    TLOG_ERROR(kTarget, "set_app_setting failed", {"request_id", request_id}, {"error", err->display()});
    return CommandReply::failure(*err);
  }
  TLOG_INFO(kTarget, "set_app_setting succeeded", {"request_id", request_id});
  return CommandReply::success(nullptr);
}

}  // namespace

void register_app_settings_commands(CommandRegistry& registry) {
  registry.add("get_app_setting", get_app_setting);
  registry.add("set_app_setting", set_app_setting);
}

}  // namespace tolvarek_desktop::commands
