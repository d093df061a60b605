#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "domain/result.h"
#include "types/error.h"

namespace tolvarek_desktop::db {
class SqlError;
struct DatabaseError;
}  // namespace tolvarek_desktop::db

namespace tolvarek_desktop::domain {
class DomainError;
}  // namespace tolvarek_desktop::domain

namespace tolvarek_desktop::services {

// The one failure type of the use cases, and so of most IPC commands: a kind and a message. It
// reaches the page unchanged, as a one-member object {"<Kind>": "<message>"}.
class ServiceError {
 public:
  enum class Kind { Database, NotFound, ValidationError, Unauthorized, Internal, Io };

  ServiceError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }

  // "Database", "NotFound", ...
  static std::string_view kind_name(Kind kind);
  // "Database error: {}", "Not found: {}", ...
  std::string display() const;
  // What the page receives: {"<Kind>": "<message>"}.
  tolvarek_types::ErrorValue record() const { return {std::string(kind_name(kind_)), message_}; }

  // Constructors that format the message and log the failure.
  static ServiceError database_op(std::string_view operation, std::string_view error);
  static ServiceError internal_op(std::string_view operation, std::string_view detail);
  static ServiceError unauthorized_op(std::string_view operation);
  static ServiceError validation_field(std::string_view field, std::string_view reason);
  static ServiceError not_found_resource(std::string_view resource, std::string_view id);
  static ServiceError not_found_resource(std::string_view resource, std::int64_t id);
  static ServiceError io_op(std::string_view operation, std::string_view detail);
  // The same, with an exception's text as the detail (SQL-engine, I/O, library errors).
  static ServiceError database_op(std::string_view operation, const std::exception& error) {
    return database_op(operation, std::string_view(error.what()));
  }
  static ServiceError internal_op(std::string_view operation, const std::exception& detail) {
    return internal_op(operation, std::string_view(detail.what()));
  }
  static ServiceError io_op(std::string_view operation, const std::exception& detail) {
    return io_op(operation, std::string_view(detail.what()));
  }

  // Conversions that do not log.
  static ServiceError from_io_error(std::string_view error_text);
  static ServiceError from_sql_error(const db::SqlError& error);
  static ServiceError from_database_error(const db::DatabaseError& error);
  // A broken domain rule: ValidationError carrying the rule's French text, no log.
  static ServiceError from_domain_error(const domain::DomainError& error);

  // A plain ValidationError with the given message (the direct validators), no log.
  static ServiceError validation(std::string message) {
    return ServiceError(Kind::ValidationError, std::move(message));
  }

 private:
  Kind kind_;
  std::string message_;
};

// A write that found no room: Io "Espace disque insuffisant : {what}" (disk_full.h), logged with
// the operation's name only (never what was being written).
ServiceError disk_full_error(std::string_view what);
ServiceError disk_full_error_during(std::string_view operation);

// The one result shape of the use cases and of the commands over them: a value, or the error.
template <typename T>
using Checked = domain::Result<T, ServiceError>;

// The result of the operations whose failures reach the page as plain texts (the vault's, the
// onboarding flag): a value, or the text.
template <typename T>
using TextResult = domain::Result<T, std::string>;

}  // namespace tolvarek_desktop::services
