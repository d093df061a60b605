#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace tolvarek_desktop::db {
class SqlError;
struct DatabaseError;
}  // namespace tolvarek_desktop::db

namespace tolvarek_desktop::domain {
class DomainError;
}  // namespace tolvarek_desktop::domain

namespace tolvarek_desktop::commands {

// The one failure type of most IPC commands: a kind and a message. It reaches the page as a
// one-member object {"<Kind>": "<message>"}.
class CommandError {
 public:
  enum class Kind { Database, NotFound, ValidationError, Unauthorized, Internal, Io };

  CommandError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }

  // "Database", "NotFound", ...
  static std::string_view kind_name(Kind kind);
  // "Database error: {}", "Not found: {}", ...
  std::string display() const;
  nlohmann::json to_json() const;

  // Constructors that format the message and log the failure.
  static CommandError database_op(std::string_view operation, std::string_view error);
  static CommandError internal_op(std::string_view operation, std::string_view detail);
  static CommandError unauthorized_op(std::string_view operation);
  static CommandError validation_field(std::string_view field, std::string_view reason);
  static CommandError not_found_resource(std::string_view resource, std::string_view id);
  static CommandError not_found_resource(std::string_view resource, std::int64_t id);
  static CommandError io_op(std::string_view operation, std::string_view detail);
  // The same, with an exception's text as the detail (SQL-engine, I/O, library errors).
  static CommandError database_op(std::string_view operation, const std::exception& error) {
    return database_op(operation, std::string_view(error.what()));
  }
  static CommandError internal_op(std::string_view operation, const std::exception& detail) {
    return internal_op(operation, std::string_view(detail.what()));
  }
  static CommandError io_op(std::string_view operation, const std::exception& detail) {
    return io_op(operation, std::string_view(detail.what()));
  }

  // Conversions that do not log.
  static CommandError from_io_error(std::string_view error_text);
  static CommandError from_sql_error(const db::SqlError& error);
  static CommandError from_database_error(const db::DatabaseError& error);
  // A broken domain rule: ValidationError carrying the rule's French text, no log.
  static CommandError from_domain_error(const domain::DomainError& error);

  // A plain ValidationError with the given message (the direct validators), no log.
  static CommandError validation(std::string message) {
    return CommandError(Kind::ValidationError, std::move(message));
  }

 private:
  Kind kind_;
  std::string message_;
};

}  // namespace tolvarek_desktop::commands
