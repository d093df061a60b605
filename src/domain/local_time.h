#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Wall-clock time in the machine's time zone, as the C library sees it: it honours TZ and the
// system's zone data, like SQLite's 'localtime'. Stored session starts are local wall-clock texts,
// so every conversion between them and instants goes through here.
namespace tolvarek_desktop::domain {

// A calendar date without zone.
struct CivilDate {
  int year = 1970;
  int month = 1;  // 1-12
  int day = 1;    // 1-31
  bool operator==(const CivilDate&) const = default;
  auto operator<=>(const CivilDate&) const = default;
};

// A wall-clock date and time without zone.
struct LocalDateTime {
  CivilDate date;
  int hour = 0;    // 0-23
  int minute = 0;  // 0-59
  int second = 0;  // 0-59
  bool operator==(const LocalDateTime&) const = default;
  auto operator<=>(const LocalDateTime&) const = default;
};

// Where the rules read the current time; tests hand in a fixed one.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
};

// The machine's clock.
const Clock& system_clock();

// A clock that always answers the same instant.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(std::chrono::system_clock::time_point at) : at_(at) {}
  static FixedClock at_epoch_seconds(std::int64_t seconds) {
    return FixedClock(std::chrono::system_clock::time_point(std::chrono::seconds(seconds)));
  }
  std::chrono::system_clock::time_point now() const override { return at_; }

 private:
  std::chrono::system_clock::time_point at_;
};

bool is_valid_date(const CivilDate& date);
// Both the date and the time of day are in range (no leap second).
bool is_valid_local(const LocalDateTime& value);

// The instants (seconds since the epoch, ascending) at which the local zone shows `value`: one
// normally, two in the hour repeated when clocks go back, none in the hour skipped when they go
// forward or for an invalid value.
std::vector<std::int64_t> local_instants(const LocalDateTime& value);
// The first occurrence: the earlier of two instants; nothing in a skipped hour.
std::optional<std::int64_t> earliest_local_instant(const LocalDateTime& value);
// Only a wall-clock time the zone shows exactly once has an instant.
std::optional<std::int64_t> unique_local_instant(const LocalDateTime& value);

// The wall clock of the local zone at an instant (seconds since the epoch).
LocalDateTime local_at(std::int64_t epoch_seconds);
LocalDateTime local_at(std::chrono::system_clock::time_point when);
// The local calendar date and year of an instant.
CivilDate local_date(std::chrono::system_clock::time_point when);
int local_year(std::chrono::system_clock::time_point when);

// "YYYY-MM-DD".
std::string format_date(const CivilDate& date);
// "YYYY-MM-DDTHHhMM": the stored form of a session start.
std::string format_session_start(const LocalDateTime& value);

// Strict readers of the whole text (no blanks, two-digit fields zero-padded, four-digit year,
// values in range). Absent when the text does not match.
std::optional<CivilDate> parse_iso_date(std::string_view text);           // "%Y-%m-%d"
std::optional<LocalDateTime> parse_session_start(std::string_view text);  // "%Y-%m-%dT%Hh%M"
std::optional<LocalDateTime> parse_colon_minutes(std::string_view text);  // "%Y-%m-%dT%H:%M"
std::optional<LocalDateTime> parse_colon_seconds(std::string_view text);  // "%Y-%m-%dT%H:%M:%S"
// "%Y-%m-%d %H:%M:%S".
std::optional<LocalDateTime> parse_blank_seconds(std::string_view text);

}  // namespace tolvarek_desktop::domain
