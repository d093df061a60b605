/*
 * Reads and writes key/value rows through two SQL helpers shared by the general settings and the
 * onboarding flag. Each public read or write runs its helper on a connection supplied by
 * with_connection, which answers a ServiceError, or with_connection_text, which answers plain
 * text. Validation is a separate call that touches no database and must come before a write.
 */
#include "services/settings/app_settings.h"

#include "database/row_reads.h"
#include "domain/text.h"
#include "services/pooled_query.h"

namespace tolvarek_desktop::services {

namespace {

constexpr std::size_t kMaxKeyChars = 128;
constexpr std::size_t kMaxValueBytes = 1048576;
constexpr std::string_view kOnboardingKey = "onboarding_completed";

const char* sqlite_type_name(std::string_view type) {
  if (type == "null") return "Null";
  if (type == "integer") return "Integer";
  if (type == "real") return "Real";
  if (type == "blob") return "Blob";
  return "Text";
}

// typeof() lets a value that is not text fail like a typed read instead of being coerced.
std::optional<std::string> read_setting(db::Connection& conn, std::string_view key) {
  auto st = conn.prepare("SELECT value, typeof(value) AS value_type FROM app_settings WHERE key = ?1");
  st.bind(1, key);
  if (!st.step()) return std::nullopt;
  const auto [value, value_type] = db::column_indexes(st, "value", "value_type");
  std::string type = st.column_text(value_type);
  if (type != "text") {
    // An integer stored under the key gives "Invalid column type Integer at index: 0, name:
    // value".
    throw db::SqlError(20, std::string("Invalid column type ") + sqlite_type_name(type) +
                               " at index: " + std::to_string(value) + ", name: value");
  }
  return st.column_text(value);
}

// Insert and replace are one statement, so no earlier read is needed to choose between them. The
// conflict clause relies on key being unique in the table.
void write_setting(db::Connection& conn, std::string_view key, std::string_view value) {
  auto st = conn.prepare(
      "INSERT INTO app_settings (key, value) VALUES (?1, ?2) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  st.bind(1, key).bind(2, value);
  st.step();
}

}  // namespace

Checked<void> validate_app_setting(std::string_view key, std::string_view value) {
  if (domain::text::trim(key).empty()) return ServiceError::validation("[app_setting.key] clé vide");
  // The key is measured in characters and the value in bytes: "é" counts as one in a key and two
  // in a UTF-8 value.
  if (domain::text::char_count(key) > kMaxKeyChars) {
    return ServiceError::validation("[app_setting.key] longueur maximale " + std::to_string(kMaxKeyChars));
  }
  if (value.size() > kMaxValueBytes) {
    return ServiceError::validation("[app_setting.value] taille maximale " + std::to_string(kMaxValueBytes) +
                                    " octets");
  }
  return {};
}

Checked<std::optional<std::string>> get_app_setting(const db::Database& db, const std::string& key) {
  // The lambda holds its own copy of the key, so it does not depend on the caller's string.
  return with_connection<std::optional<std::string>>(
      "get_app_setting", db,
      [key](db::Connection& conn) -> Checked<std::optional<std::string>> { return read_setting(conn, key); });
}

Checked<void> set_app_setting(const db::Database& db, const std::string& key, const std::string& value) {
  return with_connection<void>("set_app_setting", db, [key, value](db::Connection& conn) -> Checked<void> {
    write_setting(conn, key, value);
    return {};
  });
}

TextResult<bool> get_onboarding_completed(const db::Database& db) {
  return with_connection_text<bool>(db, [](db::Connection& conn) -> TextResult<bool> {
    const std::optional<std::string> value = read_setting(conn, kOnboardingKey);
    // Only the exact text "true" counts; "TRUE" or "1" reads as false. The setter below writes
    // this same spelling.
    return value && *value == "true";
  });
}

TextResult<void> set_onboarding_completed(const db::Database& db, bool completed) {
  return with_connection_text<void>(db, [completed](db::Connection& conn) -> TextResult<void> {
    write_setting(conn, kOnboardingKey, completed ? "true" : "false");
    return {};
  });
}

}  // namespace tolvarek_desktop::services
