#pragma once

#include <string>

// The error of the calendar export.
namespace tolvarek_desktop::services::calendar_export {

class CalendarExportError {
 public:
  enum class Kind { Network, Http, Unauthorized, Database };

  static CalendarExportError network(std::string text) { return {Kind::Network, std::move(text)}; }
  static CalendarExportError http(std::string text) { return {Kind::Http, std::move(text)}; }
  static CalendarExportError unauthorized() { return {Kind::Unauthorized, {}}; }
  static CalendarExportError database(std::string text) { return {Kind::Database, std::move(text)}; }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  // "network error: {}", "http error: {}", "unauthorized", "database error: {}".
  std::string display() const;
  bool operator==(const CalendarExportError&) const = default;

 private:
  CalendarExportError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

}  // namespace tolvarek_desktop::services::calendar_export
