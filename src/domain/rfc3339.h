#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tolvarek_desktop::domain {

// An instant in UTC with nanosecond resolution (years 1678 to 2261).
using UtcInstant = std::chrono::sys_time<std::chrono::nanoseconds>;

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)", converted to UTC. Also accepts "t" or a space
// between date and time and a lower-case "z". A leap second (:60) counts as the start of the next
// minute; fraction digits past the ninth are dropped. Absent when malformed or out of range.
std::optional<UtcInstant> parse_rfc3339(std::string_view text);

// The instant in UTC with seconds always written and a fraction only when it is not zero, as
// 3, 6 or 9 digits, the shortest that is exact. `suffix` is "Z" or "+00:00".
std::string format_rfc3339_utc(UtcInstant instant, std::string_view suffix = "Z");

}  // namespace tolvarek_desktop::domain
