#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "domain/local_time.h"
#include "types/calendar.h"

// The export's settings in `app_settings`, the slots of the window and the feed address. The
// database functions run on the caller's connection and throw db::SqlError.
namespace tolvarek_desktop::services::calendar_export {

inline constexpr const char* kExportEnabledKey = "calendar_export_enabled";
inline constexpr const char* kIcalTokenKey = "calendar_export_ical_token";

// Only the stored text "true" enables the export.
bool is_export_enabled(db::Connection& conn);
std::optional<std::string> get_ical_token(db::Connection& conn);
void set_export_enabled(db::Connection& conn, bool enabled);
void store_ical_token(db::Connection& conn, std::string_view token);
void delete_ical_token(db::Connection& conn);

// The sessions whose stored start lies between now - 7 days and now + 90 days (compared as text)
// as anonymous UTC slots, in the order read. Starts that are not local wall-clock texts, that the
// zone skips or shows twice, and slots whose end is not a representable date are left out.
std::vector<tolvarek_types::ExportSessionSlot> collect_sessions_for_export(
    db::Connection& conn, const domain::Clock& clock = domain::system_clock());

// "{base without trailing /}/calendar-sync/export/ical/{token}.ics"; the token is one path
// segment, percent-encoded (ordinary tokens are unchanged).
std::string build_ical_url(std::string_view api_base_url, std::string_view token);

// The base address without its trailing "/".
std::string trim_base_url(std::string_view api_base_url);

// Seconds since the epoch as "%Y-%m-%dT%H:%M:%SZ"; nothing outside years 0000-9999.
std::optional<std::string> format_utc_seconds(std::int64_t seconds);

}  // namespace tolvarek_desktop::services::calendar_export
