/*
 * Builds the failure values that use cases return, each a kind and a message. The constructors
 * that take an operation, field or resource log an event and normally put that name in the
 * message, while the `from_...` conversions pick a kind and carry a text over without logging. A
 * database failure is first checked against the current thread's disk-full state, so it must be
 * built on the thread that ran the write.
 */
#include "services/service_error.h"

#include "database/database.h"
#include "database/disk_full.h"
#include "domain/validation.h"
#include "logging/log.h"
#include "services/disk_full.h"
#include "types/string_literal.h"

namespace tolvarek_desktop::services {

namespace {
// The events keep the target they have always had: log filters and readers select on it.
constexpr const char* kTarget = "tolvarek_desktop::commands::error";

// The 3 extra characters reserved are the two brackets and the blank: "save" and "locked" give
// "[save] locked", 4 + 6 + 3 = 13 characters.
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

// These strings become the member name in `record()`, so changing one changes what the page has to
// match. The switch has no default, which lets a compiler warn about a kind added without a name;
// the final return covers a value outside the enum.
std::string_view ServiceError::kind_name(Kind kind) {
  switch (kind) {
    case Kind::Database: return "Database";
    case Kind::NotFound: return "NotFound";
    case Kind::ValidationError: return "ValidationError";
    case Kind::Unauthorized: return "Unauthorized";
    case Kind::Internal: return "Internal";
    case Kind::Io: return "Io";
  }
  return "Internal";
}

// The prefix exists only in this text: `message()` and `record()` carry the message without it.
std::string ServiceError::display() const {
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

// The disk-full check comes before the log call, so such a failure is logged once, by
// `disk_full_error_during`, and comes back as Io instead of Database, without the engine's text.
ServiceError ServiceError::database_op(std::string_view operation, std::string_view error) {
  // The write behind this failure met a full disk, whatever the engine said after it.
  if (db::disk_full_seen_on_this_thread()) return disk_full_error_during(operation);
  TLOG_ERROR(kTarget, "database operation error", {"operation", std::string(operation)}, {"error", std::string(error)});
  return ServiceError(Kind::Database, bracketed(operation, error));
}

ServiceError ServiceError::internal_op(std::string_view operation, std::string_view detail) {
  TLOG_ERROR(kTarget, "internal error", {"operation", std::string(operation)}, {"detail", std::string(detail)});
  return ServiceError(Kind::Internal, bracketed(operation, detail));
}

ServiceError ServiceError::unauthorized_op(std::string_view operation) {
  TLOG_WARN(kTarget, "unauthorized access attempt", {"operation", std::string(operation)});
  return ServiceError(Kind::Unauthorized, bracketed(operation, "unauthorized"));
}

ServiceError ServiceError::validation_field(std::string_view field, std::string_view reason) {
  TLOG_WARN(kTarget, "validation error", {"field", std::string(field)}, {"reason", std::string(reason)});
  return ServiceError(Kind::ValidationError, bracketed(field, reason));
}

// The message is not bracketed as in the other constructors: the resource name opens the sentence,
// followed by the shortened identifier.
ServiceError ServiceError::not_found_resource(std::string_view resource, std::string_view id) {
  // An identifier the page sent may be any text: only its start is logged and answered.
  const std::string quoted = tolvarek_types::quoted_prefix(id);
  TLOG_WARN(kTarget, "resource not found", {"resource", std::string(resource)}, {"id", quoted});
  return ServiceError(Kind::NotFound, std::string(resource) + " not found: " + quoted);
}

// The temporary string lives until the call returns, and the callee builds its own strings from
// it, so no view dangles.
ServiceError ServiceError::not_found_resource(std::string_view resource, std::int64_t id) {
  return not_found_resource(resource, std::string_view(std::to_string(id)));
}

ServiceError ServiceError::io_op(std::string_view operation, std::string_view detail) {
  TLOG_ERROR(kTarget, "io error", {"operation", std::string(operation)}, {"path", std::string(detail)});
  return ServiceError(Kind::Io, bracketed(operation, detail));
}

// `what` names the thing that was not saved and goes into both the log and the message, so it must
// be a description and never the content itself.
ServiceError disk_full_error(std::string_view what) {
  TLOG_ERROR(kTarget, "disk full", {"not_saved", std::string(what)});
  return ServiceError(ServiceError::Kind::Io, disk_full_text(what));
}

// For callers that know only the operation: the log keeps its name, while `unsaved_by` supplies
// the wording for the message.
ServiceError disk_full_error_during(std::string_view operation) {
  TLOG_ERROR(kTarget, "disk full", {"operation", std::string(operation)});
  return ServiceError(ServiceError::Kind::Io, disk_full_text(unsaved_by(operation)));
}

ServiceError ServiceError::from_io_error(std::string_view error_text) {
  return ServiceError(Kind::Io, std::string(error_text));
}

// A read that expected a row and found none becomes NotFound with a fixed text; other engine
// errors stay Database with their own text.
ServiceError ServiceError::from_sql_error(const db::SqlError& error) {
  if (error.is_no_rows()) return ServiceError(Kind::NotFound, "Resource not found");
  return ServiceError(Kind::Database, error.what());
}

ServiceError ServiceError::from_database_error(const db::DatabaseError& error) {
  return ServiceError(Kind::Database, error.display());
}

ServiceError ServiceError::from_domain_error(const domain::DomainError& error) {
  return ServiceError(Kind::ValidationError, error.text());
}

}  // namespace tolvarek_desktop::services
