/*
 * Turns session dates between text, local wall-clock time and epoch milliseconds. Each reader
 * trims its input and tries the domain parsers in turn; the first that accepts the text decides
 * the result. Local readings bound for milliseconds go through naive_datetime_to_local_epoch_ms,
 * while an RFC 3339 text already names an instant and skips that step.
 */
#include "services/sessions/session_date_helpers.h"

#include <chrono>

#include "domain/rfc3339.h"
#include "domain/text.h"

namespace tolvarek_desktop::services::sessions {

namespace {
constexpr std::int64_t kMsPerSecond = 1000;
}

Checked<std::string> normalize_session_datetime(std::string_view text) {
  const std::string trimmed = domain::text::trim(text);
  // Text made only of blanks counts as missing, so it gets this message and not the format one.
  if (trimmed.empty()) return ServiceError::validation_field("date_start", "is required");
  if (const auto local = domain::parse_session_start(trimmed)) return domain::format_session_start(*local);
  if (const auto local = domain::parse_colon_minutes(trimmed)) return domain::format_session_start(*local);
  if (const auto instant = domain::parse_rfc3339(trimmed)) {
    // Flooring goes toward the past even before 1970: half a second before the epoch becomes -1 s,
    // still in 23:59, where truncation would give 0 and the next minute.
    const auto when = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        std::chrono::floor<std::chrono::seconds>(*instant));
    return domain::format_session_start(domain::local_at(when));
  }
  return ServiceError::validation_field("date_start", "must be YYYY-MM-DDTHHhmm");
}

TextResult<std::int64_t> parse_session_date_to_epoch_ms(std::string_view text) {
  const std::string trimmed = domain::text::trim(text);
  if (const auto local = domain::parse_session_start(trimmed)) return naive_datetime_to_local_epoch_ms(*local);
  if (const auto instant = domain::parse_rfc3339(trimmed)) {
    return static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(instant->time_since_epoch()).count());
  }
  if (const auto local = domain::parse_colon_minutes(trimmed)) return naive_datetime_to_local_epoch_ms(*local);
  return std::string("session date_start must be YYYY-MM-DDTHHhmm");
}

TextResult<std::int64_t> naive_datetime_to_local_epoch_ms(const domain::LocalDateTime& local) {
  const auto seconds = domain::earliest_local_instant(local);
  if (!seconds) return std::string("session date_start is invalid in local timezone");
  return *seconds * kMsPerSecond;
}

Checked<domain::CivilDate> parse_date_input(std::string_view value, std::string_view field) {
  const std::string trimmed = domain::text::trim(value);
  // Strictness comes from writing the parsed date back and comparing it with the trimmed input.
  const auto date = domain::parse_iso_date(trimmed);
  // The form is strict: one-digit months and days ("2024-3-1") are refused, though the shared
  // reader takes them.
  if (!date || domain::format_date(*date) != trimmed) {
    return ServiceError::validation(std::string(field) + " must be YYYY-MM-DD");
  }
  return *date;
}

}  // namespace tolvarek_desktop::services::sessions
