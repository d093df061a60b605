#include <string>
#include <variant>

#include "app_state.h"
#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "database/database.h"
#include "runtime/thread_pool.h"

namespace tolvarek_desktop::commands {

namespace {

constexpr const char* kLocked = "database is locked";

// Success value or the failure text that reaches the page as a JSON string.
using TextOutcome = std::variant<nlohmann::json, std::string>;

const char* sqlite_type_name(const std::string& type) {
  if (type == "null") return "Null";
  if (type == "integer") return "Integer";
  if (type == "real") return "Real";
  if (type == "blob") return "Blob";
  return "Text";
}

// These three commands read the slot themselves rather than through require_unlocked_database:
// their failure form is a plain text.
template <typename Statement>
CommandReply with_database(AppState& state, Statement run_statement) {
  std::optional<db::Database> handle = state.db.get();
  if (!handle) return CommandReply::failure_text(kLocked);
  TextOutcome outcome;
  try {
    outcome = runtime::run_blocking([db = std::move(*handle), run_statement]() -> TextOutcome {
      try {
        auto conn = db.connection();
        return run_statement(*conn);
      } catch (const db::DatabaseError& e) {
        return e.display();
      } catch (const db::SqlError& e) {
        return std::string(e.what());
      }
    });
  } catch (const std::exception& e) {
    return CommandReply::failure_text(e.what());
  }
  if (auto* text = std::get_if<std::string>(&outcome)) return CommandReply::failure_text(*text);
  return CommandReply::success(std::get<nlohmann::json>(std::move(outcome)));
}

TextOutcome read_flag(db::Connection& conn) {
  auto st = conn.prepare("SELECT value, typeof(value) FROM app_settings WHERE key = 'onboarding_completed'");
  if (!st.step()) return nlohmann::json(false);
  std::string type = st.column_text(1);
  if (type != "text") return std::string("Invalid column type ") + sqlite_type_name(type) + " at index: 0, name: value";
  return nlohmann::json(st.column_text(0) == "true");
}

TextOutcome write_flag(db::Connection& conn, const char* value) {
  auto st = conn.prepare(
      "INSERT INTO app_settings (key, value) VALUES ('onboarding_completed', ?1) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  st.bind(1, std::string_view(value));
  st.step();
  return nlohmann::json(nullptr);
}

CommandReply get_onboarding_status(CommandContext& ctx) { return with_database(ctx.state, read_flag); }

CommandReply mark_onboarding_complete(CommandContext& ctx) {
  return with_database(ctx.state, [](db::Connection& c) { return write_flag(c, "true"); });
}

CommandReply reset_onboarding(CommandContext& ctx) {
  return with_database(ctx.state, [](db::Connection& c) { return write_flag(c, "false"); });
}

}  // namespace

void register_onboarding_commands(CommandRegistry& registry) {
  registry.add("get_onboarding_status", get_onboarding_status);
  registry.add("mark_onboarding_complete", mark_onboarding_complete);
  registry.add("reset_onboarding", reset_onboarding);
}

}  // namespace tolvarek_desktop::commands
