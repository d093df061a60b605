#pragma once

#include <optional>
#include <string_view>

#include "domain/local_time.h"

namespace tolvarek_desktop::services {

// A lenient reading of a date written by hand or by another program: what stands before a "T"
// or a blank, in the first of "%Y-%m-%d", "%d/%m/%Y", "%d.%m.%Y", "%Y/%m/%d", "%m/%d/%Y",
// "%d-%m-%Y" that reads it (so 03/04/2025 is 3 April). Nothing when none does.
std::optional<domain::CivilDate> parse_date_multi_format(std::string_view text);

// parse_date_multi_format, else a day-first date with a two-digit year of this century
// ("%d/%m/%y", "%d.%m.%y", "%d-%m-%y"), as a French spreadsheet writes a short date: 08/12/26 is
// 8 December 2026. A two-digit year is never read month-first.
std::optional<domain::CivilDate> parse_bank_date(std::string_view text);

// Exactly three runs of digits around `sep`: the year of 4 digits first (year, month, day) or
// last (day, month, year; month, day, year when `month_first`), the others of 1 or 2. Nothing
// when the text has any other character or the date does not exist.
std::optional<domain::CivilDate> read_numeric_date(std::string_view text, char sep, bool year_first,
                                                   bool month_first = false);

}  // namespace tolvarek_desktop::services
