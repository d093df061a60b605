#pragma once

#include <string>
#include <string_view>

// The error of the calendar pull and the time text written into the calendar tables.
namespace tolvarek_desktop::services::calendar_sync {

class CalendarSyncError {
 public:
  enum class Kind { Network, Http, Unauthorized, Database };

  static CalendarSyncError network(std::string text) { return {Kind::Network, std::move(text)}; }
  static CalendarSyncError http(std::string text) { return {Kind::Http, std::move(text)}; }
  static CalendarSyncError unauthorized() { return {Kind::Unauthorized, {}}; }
  static CalendarSyncError database(std::string text) { return {Kind::Database, std::move(text)}; }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  // "network error: {}", "http error: {}", "unauthorized — no auth token or token rejected by
  // API", "database error: {}".
  std::string display() const;
  bool operator==(const CalendarSyncError&) const = default;

 private:
  CalendarSyncError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// The current UTC time as RFC 3339 with "+00:00" and only the fraction digits it needs.
std::string utc_now_text();

}  // namespace tolvarek_desktop::services::calendar_sync
