/*
 * Builds the SQL conditions that decide whether a session was held, and the text to bind as now.
 * Both times are compared as text, which follows time order because every field is zero-padded,
 * year first.
 */
#include "services/held_session.h"

#include <cstdio>

#include "domain/local_time.h"

namespace tolvarek_desktop::services {

std::string session_amount_minor_sql(std::string_view fallback) {
  return "COALESCE(s.billed_amount_minor, s.tariff_amount_minor, t.amount_minor, " + std::string(fallback) + ")";
}

std::string held_started_sql(int now_param) {
  return std::string(kSessionStartSql) + " <= ?" + std::to_string(now_param);
}

// With the default fallback, a no-show without any known amount gives 0 > 0 and is not held.
std::string held_kind_sql() {
  return "(s.status = 'completed' OR (s.status IN ('no_show', 'cancelled') AND " + session_amount_minor_sql() +
         " > 0))";
}

std::string held_session_sql(int now_param) {
  return "(" + held_started_sql(now_param) + " AND " + held_kind_sql() + ")";
}

std::string held_now_text(std::chrono::system_clock::time_point now) {
  const domain::LocalDateTime at = domain::local_at(now);
  char text[32];
  std::snprintf(text, sizeof text, "%s %02d:%02d:%02d", domain::format_date(at.date).c_str(), at.hour, at.minute,
                at.second);
  return text;
}

}  // namespace tolvarek_desktop::services
