#pragma once

#include <string>
#include <string_view>

namespace tolvarek_desktop::db {

// The start of session `s` as SQLite's "%Y-%m-%d %H:%M:%S" text, in local wall-clock time: the
// stored "%Y-%m-%dT%Hh%M" form and the "%Y-%m-%dT%H:%M" form both read; anything else is NULL.
// It lives here so that the counts kept by triggers read a start as the statistics do.
inline constexpr std::string_view kSessionStartSql =
    "datetime(CASE\n"
    "    WHEN instr(s.date_start, 'h') > 0 THEN replace(replace(substr(s.date_start, 1, 16), 'T', ' '), 'h', ':')\n"
    "    ELSE replace(substr(s.date_start, 1, 16), 'T', ' ')\n"
    "END)";

// The same over session row `row` (an alias, NEW or OLD) in place of `s`.
inline std::string session_start_of(std::string_view row) {
  std::string out(kSessionStartSql);
  const std::string from = "s.date_start";
  const std::string to = std::string(row) + ".date_start";
  for (std::size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size())) {
    out.replace(at, from.size(), to);
  }
  return out;
}

}  // namespace tolvarek_desktop::db
