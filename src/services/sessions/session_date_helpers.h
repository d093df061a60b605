#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "domain/local_time.h"
#include "services/service_error.h"

// A session's start is stored as local wall-clock text "%Y-%m-%dT%Hh%M" (2025-03-14T09h05),
// without zone: it means the machine's local time whenever it is read. These turn what callers
// send into that form and the form into instants.
namespace tolvarek_desktop::services::sessions {

// The stored start for a `date_start` argument: the stored form as it is, the colon form
// "%Y-%m-%dT%H:%M" rewritten with "h", or an RFC 3339 timestamp shifted into local time and cut
// to the minute. ValidationError "[date_start] is required" or "[date_start] must be
// YYYY-MM-DDTHHhmm".
Checked<std::string> normalize_session_datetime(std::string_view text);

// Milliseconds since the epoch of a stored or submitted start (stored form, then RFC 3339 with
// its own offset, then the colon form), or the message "session date_start must be
// YYYY-MM-DDTHHhmm".
TextResult<std::int64_t> parse_session_date_to_epoch_ms(std::string_view text);

// The instant of a local wall-clock time; in the hour repeated when clocks go back, its first
// occurrence. "session date_start is invalid in local timezone" in a skipped hour.
TextResult<std::int64_t> naive_datetime_to_local_epoch_ms(const domain::LocalDateTime& local);

// A strict "%Y-%m-%d" argument, trimmed; ValidationError "{field} must be YYYY-MM-DD".
Checked<domain::CivilDate> parse_date_input(std::string_view value, std::string_view field);

}  // namespace tolvarek_desktop::services::sessions
