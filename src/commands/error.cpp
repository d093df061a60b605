/*
 * Builds the errors that commands and services fail with, each a kind and a message, and renders
 * them as JSON or as plain text. The factories named after an operation, field or resource write a
 * log line as they build the error, so they should be called once per failure, where it happens.
 * The from_ conversions log nothing and keep the source's own text, except for a query without
 * rows.
 */
#include "commands/error.h"

#include "database/database.h"
#include "domain/validation.h"
#include "logging/log.h"

namespace tolvarek_desktop::commands {

namespace {
constexpr const char* kTarget = "tolvarek_desktop::commands::error";

// The 3 counts the two brackets and the space: "require_unlocked_database" (25) with
// "unauthorized" (12) reserves exactly the 40 characters written.
std::string bracketed(std::string_view op, std::string_view text) {
  std::string m;
  m.reserve(op.size() + text.size() + 3);
  m += '[';
  m += op;
  m += "] ";
  m += text;
  return m;
}
}  // namespace

// These names become the member key in to_json, so changing one changes what a reader of that
// object must match. The views point at literals and stay valid.
std::string_view CommandError::kind_name(Kind kind) {
  switch (kind) {
    case Kind::Database: return "Database";
    case Kind::NotFound: return "NotFound";
    case Kind::ValidationError: return "ValidationError";
    case Kind::Unauthorized: return "Unauthorized";
    case Kind::Internal: return "Internal";
    case Kind::Io: return "Io";
  }
  // Reached only by a value outside the enumerators. The switch has no default, which lets the
  // compiler warn when a new kind is left out.
  return "Internal";
}

// For the guard's refusal this gives "Unauthorized: [require_unlocked_database] unauthorized", the
// same text as kUnlockedVaultRefusalText in handler.h; the two must change together.
std::string CommandError::display() const {
  const char* prefix = "";
  switch (kind_) {
    case Kind::Database: prefix = "Database error: "; break;
    case Kind::NotFound: prefix = "Not found: "; break;
    case Kind::ValidationError: prefix = "Validation error: "; break;
    case Kind::Unauthorized: prefix = "Unauthorized: "; break;
    case Kind::Internal: prefix = "Internal error: "; break;
    case Kind::Io: prefix = "IO error: "; break;
  }
  return prefix + message_;
}

nlohmann::json CommandError::to_json() const {
  nlohmann::json j = nlohmann::json::object();
  j[std::string(kind_name(kind_))] = message_;
  return j;
}

// The error text goes both to the log and into the message, so whatever the caller passes can
// reach the page.
CommandError CommandError::database_op(std::string_view operation, std::string_view error) {
  TLOG_ERROR(kTarget, "database operation error", {"operation", std::string(operation)}, {"error", std::string(error)});
  return CommandError(Kind::Database, bracketed(operation, error));
}

CommandError CommandError::internal_op(std::string_view operation, std::string_view detail) {
  TLOG_ERROR(kTarget, "internal error", {"operation", std::string(operation)}, {"detail", std::string(detail)});
  return CommandError(Kind::Internal, bracketed(operation, detail));
}

CommandError CommandError::unauthorized_op(std::string_view operation) {
  TLOG_WARN(kTarget, "unauthorized access attempt", {"operation", std::string(operation)});
  return CommandError(Kind::Unauthorized, bracketed(operation, "unauthorized"));
}

CommandError CommandError::validation_field(std::string_view field, std::string_view reason) {
  TLOG_WARN(kTarget, "validation error", {"field", std::string(field)}, {"reason", std::string(reason)});
  return CommandError(Kind::ValidationError, bracketed(field, reason));
}

// Unlike the bracketed messages, this one reads as a sentence: resource "tariff" with id 7 gives
// "tariff not found: 7".
CommandError CommandError::not_found_resource(std::string_view resource, std::string_view id) {
  TLOG_WARN(kTarget, "resource not found", {"resource", std::string(resource)}, {"id", std::string(id)});
  return CommandError(Kind::NotFound, std::string(resource) + " not found: " + std::string(id));
}

CommandError CommandError::not_found_resource(std::string_view resource, std::int64_t id) {
  // The temporary string lives until the full expression ends, so the view stays valid throughout
  // the call.
  return not_found_resource(resource, std::string_view(std::to_string(id)));
}

CommandError CommandError::io_op(std::string_view operation, std::string_view detail) {
  TLOG_ERROR(kTarget, "io error", {"operation", std::string(operation)}, {"path", std::string(detail)});
  return CommandError(Kind::Io, bracketed(operation, detail));
}

CommandError CommandError::from_io_error(std::string_view error_text) {
  return CommandError(Kind::Io, std::string(error_text));
}

CommandError CommandError::from_sql_error(const db::SqlError& error) {
  // A query that found no row is a missing resource, not a database failure; its SQL text is
  // replaced by a fixed one.
  if (error.is_no_rows()) return CommandError(Kind::NotFound, "Resource not found");
  return CommandError(Kind::Database, error.what());
}

CommandError CommandError::from_database_error(const db::DatabaseError& error) {
  return CommandError(Kind::Database, error.display());
}

CommandError CommandError::from_domain_error(const domain::DomainError& error) {
  return CommandError(Kind::ValidationError, error.text());
}

}  // namespace tolvarek_desktop::commands
