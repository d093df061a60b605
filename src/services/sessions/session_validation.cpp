/*
 * Answers the first broken rule as an error, in most cases bound to the form field at fault, and
 * an empty result or the value to store when the input passes. The timing check compares epoch
 * milliseconds with the given clock. The tariff, motive, payment method and overlap checks read
 * the current rows or settings through the connection they are handed. No check calls another or
 * keeps state, so a pass only describes the data as it stood at that read.
 */
#include "services/sessions/session_validation.h"

#include <chrono>
#include <limits>

#include "database/row_reads.h"
#include "domain/text.h"
#include "services/sessions/session_date_helpers.h"
#include "services/tariffs/entry.h"

namespace tolvarek_desktop::services::sessions {

namespace {

constexpr std::int64_t kMsPerMinute = 60'000;

// Signed overflow is undefined in C++, so a product or sum that does not fit sticks at the nearest
// limit. A huge duration therefore ends in the far future instead of wrapping into the past. A
// start of 0 with 50 minutes gives 3,000,000 ms.
std::int64_t saturating_end(std::int64_t start_ms, std::int64_t duration_min) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t span = 0;
  if (__builtin_mul_overflow(duration_min, kMsPerMinute, &span)) span = duration_min > 0 ? kMax : kMin;
  std::int64_t end = 0;
  // A sum can only overflow in the direction of the span's sign, so that sign picks the limit.
  if (__builtin_add_overflow(start_ms, span, &end)) end = span > 0 ? kMax : kMin;
  return end;
}

// A stored or bound wall clock ("%Y-%m-%dT%Hh%M", older rows with a colon) as SQLite reads it.
#define SESSION_WALL_CLOCK(x) "replace(replace(" x ", 'T', ' '), 'h', ':')"

}  // namespace

Checked<void> validate_session_status_timing(std::string_view status, std::string_view date_start,
                                             std::int64_t duration_min, const domain::Clock& clock) {
  const auto start = parse_session_date_to_epoch_ms(date_start);
  if (!start) return ServiceError::validation_field("date_start", start.error());
  const std::int64_t end = saturating_end(start.value(), duration_min);
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
  // The end decides, not the start: a 50-minute session begun 20 minutes ago still counts as
  // future. An end equal to now counts as past.
  if (end > now) {
    if (status != "to_do" && status != "cancelled") {
      return ServiceError::validation_field("status", "future sessions must use to_do or cancelled status");
    }
  } else if (status == "to_do") {
    return ServiceError::validation_field("status", "to_do status is only allowed for future sessions");
  }
  return {};
}

Checked<void> validate_tariff_for_session_status(db::Connection& conn, std::optional<std::int64_t> tariff_id,
                                                 std::string_view status) {
  if (!tariff_id) return {};
  auto st = conn.prepare("SELECT is_active, is_cancellation FROM tariff WHERE id = ?1");
  st.bind(1, *tariff_id);
  if (!st.step()) return ServiceError::not_found_resource("tariff", *tariff_id);
  const auto [is_active, is_cancellation] = db::column_indexes(st, "is_active", "is_cancellation");
  // A null flag reads as 0, so a null is_active refuses the tariff and a null is_cancellation
  // makes it an ordinary one.
  const bool active = !st.column_is_null(is_active) && st.column_int64(is_active) != 0;
  const bool cancellation = !st.column_is_null(is_cancellation) && st.column_int64(is_cancellation) != 0;
  if (!active) return ServiceError::validation_field("tariff_id", "tariff must be active");
  const bool cancelled = status == "cancelled" || status == "no_show";
  if (cancelled && !cancellation) {
    return ServiceError::validation_field("tariff_id", "cancelled/no_show sessions require a cancellation tariff");
  }
  if (!cancelled && cancellation) {
    return ServiceError::validation_field("tariff_id", "non-cancelled sessions cannot use a cancellation tariff");
  }
  return {};
}

Checked<void> validate_session_motive_for_patient(db::Connection& conn, std::int64_t patient_id,
                                                  std::string_view motive,
                                                  std::optional<std::int64_t> excluded_session_id) {
  std::string sql = "SELECT COUNT(*) FROM session WHERE patient_id = ?1";
  // On an edit the session's own row is left out, so a patient's only session is still judged as
  // the first. ?2 exists only in this form of the SQL, so its bind below depends on the same
  // condition.
  if (excluded_session_id) sql += " AND id != ?2";
  auto st = conn.prepare(sql);
  st.bind(1, patient_id);
  if (excluded_session_id) st.bind(2, *excluded_session_id);
  const std::int64_t count = st.step() ? st.column_int64(0) : 0;
  // One other session is enough to lift the rule; from then on any motive passes here, new_patient
  // included.
  if (count > 0) return {};
  if (motive != "new_patient") {
    return ServiceError::validation_field("motive", "first session must use motive new_patient");
  }
  return {};
}

Checked<std::optional<std::string>> validate_payment_method(db::Connection& conn,
                                                            const std::optional<std::string>& method) {
  if (!method) return std::optional<std::string>{};
  std::string trimmed = domain::text::trim(*method);
  // Blank input returns before the configured methods are read, so clearing the method does not
  // depend on that read succeeding.
  if (trimmed.empty()) return std::optional<std::string>{};
  auto configured = payment_methods::read_payment_methods(conn);
  if (!configured) return configured.error();
  if (!payment_methods::is_known_method(configured.value(), trimmed)) {
    return ServiceError::validation("unknown payment method");
  }
  return std::optional<std::string>{std::move(trimmed)};
}

// Two sessions overlap when each starts before the other ends. A stored 10h00 of 60 minutes
// against a new 10h30 of 50 is refused: 10:00 < 11:20 and 11:00 > 10:30. A new start at 11h00
// passes, since 11:00 > 11:00 is false.
Checked<void> validate_session_overlap(db::Connection& conn, std::string_view date_start, std::int64_t duration_min,
                                       std::optional<std::int64_t> excluded_session_id) {
  // strftime answers digit texts; compared as texts, 999999999 would come after 1000000000.
  auto st = conn.prepare(
      "SELECT id FROM session WHERE status NOT IN ('cancelled', 'no_show') AND (?1 IS NULL OR id != ?1)"
      " AND CAST(strftime('%s', " SESSION_WALL_CLOCK("date_start") ") AS INTEGER)"
      " < CAST(strftime('%s', " SESSION_WALL_CLOCK("?2") ", ?3 || ' minutes') AS INTEGER)"
      " AND CAST(strftime('%s', " SESSION_WALL_CLOCK("date_start") ", duration_min || ' minutes') AS INTEGER)"
      " > CAST(strftime('%s', " SESSION_WALL_CLOCK("?2") ") AS INTEGER)"
      // Only a session starting at most the longest duration before the new start can reach it:
      // the stored text begins with its day, so whole days bound it through the start index.
      " AND date_start >= date(" SESSION_WALL_CLOCK("?2") ", '-' || MAX(COALESCE((SELECT MAX(duration_min) FROM "
      "session), 0), 0) || ' minutes')"
      " AND date_start < date(" SESSION_WALL_CLOCK("?2") ", ?3 || ' minutes', '+1 day')"
      " LIMIT 1");
  // A null ?1 switches the exclusion off, so one SQL text serves both booking and editing.
  if (excluded_session_id) {
    st.bind(1, *excluded_session_id);
  } else {
    st.bind_null(1);
  }
  // The start and duration also feed the day bounds: 50 minutes from 00h20 on 10 March, with a
  // longest stored session of 60, looks at starts from 9 March up to but not including 11 March.
  st.bind(2, date_start);
  st.bind(3, duration_min);
  if (st.step()) return ServiceError::validation_field("date_start", "sessions.form.validation.overlap");
  return {};
}

#undef SESSION_WALL_CLOCK

}  // namespace tolvarek_desktop::services::sessions
