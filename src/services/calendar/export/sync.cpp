/*
 * Keeps the export's two settings as rows of app_settings and turns stored sessions into the UTC
 * slots that are pushed. collect_sessions_for_export picks rows by a text window, converts each
 * local start to an instant, adds the duration and writes both ends with format_utc_seconds. A row
 * that fails any step is skipped, so one bad session does not stop the export. Nothing here opens
 * a transaction; each function works on the connection it is given.
 */
#include "services/calendar/export/sync.h"

#include <chrono>
#include <cstdio>

#include "database/row_reads.h"
#include "domain/text.h"
#include "services/auth_http/entry.h"
#include "services/calendar/export/types.h"

namespace tolvarek_desktop::services::calendar_export {

namespace {

// Seconds: 7 * 86400 = 604800 back and 90 * 86400 = 7776000 ahead.
constexpr std::int64_t kWindowBefore = 604800;
constexpr std::int64_t kWindowAfter = 7776000;

// A missing row and a stored NULL give the same empty result, so callers cannot tell them apart.
std::optional<std::string> read_setting(db::Connection& conn, const char* key) {
  auto st = conn.prepare("SELECT value FROM app_settings WHERE key = ?1");
  st.bind(1, std::string_view(key));
  if (!st.step() || st.column_is_null(0)) return std::nullopt;
  return st.column_text(0);
}

// The upsert needs a uniqueness rule on key; with it, a second write replaces the value instead of
// adding a row.
void write_setting(db::Connection& conn, const char* key, std::string_view value) {
  auto st = conn.prepare(
      "INSERT INTO app_settings (key, value) VALUES (?1, ?2)\n"
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  st.bind(1, std::string_view(key)).bind(2, value);
  st.step();
}

bool is_text(const db::Statement& st, int col) { return st.column_type(col) == db::Statement::ValueType::Text; }
bool is_integer(const db::Statement& st, int col) { return st.column_type(col) == db::Statement::ValueType::Integer; }

}  // namespace

// An empty optional never equals "true", so an export that was never configured counts as off.
bool is_export_enabled(db::Connection& conn) { return read_setting(conn, kExportEnabledKey) == "true"; }

std::optional<std::string> get_ical_token(db::Connection& conn) { return read_setting(conn, kIcalTokenKey); }

void set_export_enabled(db::Connection& conn, bool enabled) {
  write_setting(conn, kExportEnabledKey, enabled ? "true" : "false");
}

void store_ical_token(db::Connection& conn, std::string_view token) { write_setting(conn, kIcalTokenKey, token); }

void delete_ical_token(db::Connection& conn) {
  auto st = conn.prepare("DELETE FROM app_settings WHERE key = ?1");
  st.bind(1, std::string_view(kIcalTokenKey));
  st.step();
}

std::optional<std::string> format_utc_seconds(std::int64_t seconds) {
  using namespace std::chrono;
  // Days from the epoch of year 0000 and 9999 bound what four year digits can show.
  constexpr std::int64_t kMinSeconds = -62167219200;  // 0000-01-01T00:00:00Z
  constexpr std::int64_t kMaxSeconds = 253402300799;  // 9999-12-31T23:59:59Z
  // The bounds also keep the year at four digits, so the text has a fixed width of 20 characters
  // and fits the buffer.
  if (seconds < kMinSeconds || seconds > kMaxSeconds) return std::nullopt;
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  // Division rounds toward zero, so times before 1970 need a step back to the day they belong to.
  // For -1 the quotient is 0 and the remainder -1; they become day -1 and 86399, which prints
  // 1969-12-31T23:59:59Z.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  const year_month_day ymd{sys_days{std::chrono::days{days}}};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<int>(rest / 3600),
                static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  return std::string(buf);
}

std::vector<tolvarek_types::ExportSessionSlot> collect_sessions_for_export(db::Connection& conn,
                                                                           const domain::Clock& clock) {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
  // If the clock is so far out that a bound cannot be written, the window opens to the end of the
  // writable range on that side.
  const auto lower = format_utc_seconds(now - kWindowBefore).value_or("0000-01-01T00:00:00Z");
  const auto upper = format_utc_seconds(now + kWindowAfter).value_or("9999-12-31T23:59:59Z");
  auto st = conn.prepare(
      "SELECT id, date_start, duration_min, status FROM session WHERE date_start >= ?1 AND date_start <= ?2");
  st.bind(1, std::string_view(lower)).bind(2, std::string_view(upper));
  const auto [id, date_start, duration, status_column] =
      db::column_indexes(st, "id", "date_start", "duration_min", "status");
  std::vector<tolvarek_types::ExportSessionSlot> slots;
  while (st.step()) {
    // SQLite can hold a value of another type than the column declares. Such a row is skipped
    // rather than converted to a number or text that was never stored.
    if (!is_integer(st, id) || !is_text(st, date_start) || !is_integer(st, duration) || !is_text(st, status_column)) {
      continue;
    }
    const std::string start_text = domain::text::trim(st.column_text(date_start));
    // The accepted forms are tried in turn and the first that parses wins; a text that fits none
    // drops the session.
    auto local = domain::parse_session_start(start_text);
    if (!local) local = domain::parse_colon_seconds(start_text);
    if (!local) local = domain::parse_colon_minutes(start_text);
    if (!local) continue;
    const auto start = domain::unique_local_instant(*local);
    if (!start) continue;
    const std::int64_t duration_min = st.column_int64(duration);
    std::int64_t span = 0;
    std::int64_t end = 0;
    // An end beyond what the feed can write is left out rather than wrapped.
    if (__builtin_mul_overflow(duration_min, std::int64_t{60}, &span) || __builtin_add_overflow(*start, span, &end)) {
      continue;
    }
    // An end can pass the overflow check and still lie after year 9999, so both texts are tested
    // before they are used.
    auto dtstart = format_utc_seconds(*start);
    auto dtend = format_utc_seconds(end);
    if (!dtstart || !dtend) continue;
    const std::string status = st.column_text(status_column);
    // The identifier is built from the row id alone, so a session keeps it from push to push even
    // when its time or status changes. Every status other than the two named here is sent as
    // CONFIRMED.
    slots.push_back(tolvarek_types::ExportSessionSlot{
        "tolvarek-session-" + std::to_string(st.column_int64(id)), std::move(*dtstart), std::move(*dtend),
        (status == "cancelled" || status == "no_show") ? "CANCELLED" : "CONFIRMED"});
  }
  return slots;
}

// All trailing slashes go, not just one, and a base made only of slashes becomes empty.
std::string trim_base_url(std::string_view api_base_url) {
  while (!api_base_url.empty() && api_base_url.back() == '/') api_base_url.remove_suffix(1);
  return std::string(api_base_url);
}

std::string build_ical_url(std::string_view api_base_url, std::string_view token) {
  return trim_base_url(api_base_url) + "/calendar-sync/export/ical/" + encode_path_segment(token) + ".ics";
}

}  // namespace tolvarek_desktop::services::calendar_export
