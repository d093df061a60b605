/*
 * Pins the kind, message, display text, JSON form and log output of CommandError. Its named
 * constructors, such as database_op and not_found_resource, compose a message from their parts and
 * write one log record while doing so. The from_ conversions wrap an error of another layer, add
 * no operation name and write nothing. Tests on logging therefore open a LogCapture before they
 * build the error.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/error.h"
#include "database/database.h"
#include "domain/validation.h"
#include "support/log_capture.h"

using tolvarek_desktop::commands::CommandError;
using Kind = CommandError::Kind;
namespace db = tolvarek_desktop::db;

TEST(CommandError, JsonFormIsOneMemberNamedAfterTheKind) {
  const std::vector<std::pair<Kind, std::string>> kinds = {
      {Kind::Database, "Database"},         {Kind::NotFound, "NotFound"}, {Kind::ValidationError, "ValidationError"},
      {Kind::Unauthorized, "Unauthorized"}, {Kind::Internal, "Internal"}, {Kind::Io, "Io"},
  };
  for (const auto& [kind, name] : kinds) {
    // The message mixes quotes with a non-ASCII letter: the JSON form has to escape the quotes and
    // leave the letter as it is.
    CommandError e(kind, "msg \"quoted\" é");
    EXPECT_EQ(CommandError::kind_name(kind), name);
    EXPECT_EQ(tolvarek_types::to_json(e.record()).dump(), "{\"" + name + "\":\"msg \\\"quoted\\\" é\"}");
  }
}

TEST(CommandError, DisplayPrefixes) {
  // The display prefix is separate wording, not the kind's name: Io shows as "IO error" and
  // NotFound as "Not found". It appears only in display(); message() and the JSON form go without
  // it.
  const std::vector<std::pair<Kind, std::string>> table = {
      {Kind::Database, "Database error: m"},          {Kind::NotFound, "Not found: m"},
      {Kind::ValidationError, "Validation error: m"}, {Kind::Unauthorized, "Unauthorized: m"},
      {Kind::Internal, "Internal error: m"},          {Kind::Io, "IO error: m"},
  };
  for (const auto& [kind, expected] : table) EXPECT_EQ(CommandError(kind, "m").display(), expected);
}

TEST(CommandError, ConstructorTemplates) {
  struct Row {
    CommandError error;
    Kind kind;
    std::string message;
  };
  // Two templates cover all rows: "[name] detail" for operations and fields, and "resource not
  // found: id" for lookups, with the id given as a number or as text. Details may come as text, as
  // an SqlError or as a standard exception, and of the last two only the message is used: the code
  // 1 of the SqlError does not show.
  const std::vector<Row> table = {
      {CommandError::database_op("insert_external_mapping", "UNIQUE constraint failed"), Kind::Database,
       "[insert_external_mapping] UNIQUE constraint failed"},
      {CommandError::database_op("list_patient_merge_events_query", db::SqlError(1, "no such table: x")),
       Kind::Database, "[list_patient_merge_events_query] no such table: x"},
      {CommandError::internal_op("get_patient", "task panicked"), Kind::Internal, "[get_patient] task panicked"},
      {CommandError::internal_op("embed_query", std::runtime_error("model not loaded")), Kind::Internal,
       "[embed_query] model not loaded"},
      {CommandError::unauthorized_op("require_unlocked_database"), Kind::Unauthorized,
       "[require_unlocked_database] unauthorized"},
      {CommandError::validation_field("session_ids", "must not be empty"), Kind::ValidationError,
       "[session_ids] must not be empty"},
      {CommandError::not_found_resource("session", std::int64_t{42}), Kind::NotFound, "session not found: 42"},
      {CommandError::not_found_resource("patient", std::int64_t{-7}), Kind::NotFound, "patient not found: -7"},
      {CommandError::not_found_resource("backup", "2024-01-01T00-00-00"), Kind::NotFound,
       "backup not found: 2024-01-01T00-00-00"},
      {CommandError::io_op("read_invoice_attachment", "No such file or directory (os error 2)"), Kind::Io,
       "[read_invoice_attachment] No such file or directory (os error 2)"},
      // Details are taken unchanged: no truncation, no escaping.
      {CommandError::internal_op("op", "line1\n\"line2\""), Kind::Internal, "[op] line1\n\"line2\""},
  };
  for (const auto& row : table) {
    EXPECT_EQ(row.error.kind(), row.kind) << row.message;
    EXPECT_EQ(row.error.message(), row.message);
  }
  // The words appear twice because the message already says "session not found: 42" and display()
  // puts its own prefix before it.
  EXPECT_EQ(CommandError::not_found_resource("session", std::int64_t{42}).display(),
            "Not found: session not found: 42");
  EXPECT_EQ(CommandError::unauthorized_op("require_unlocked_database").display(),
            "Unauthorized: [require_unlocked_database] unauthorized");
  EXPECT_EQ(tolvarek_types::to_json(CommandError::unauthorized_op("require_unlocked_database").record()).dump(),
            R"({"Unauthorized":"[require_unlocked_database] unauthorized"})");
}

TEST(CommandError, ConversionsCarryOnlyTheSourceText) {
  // A query without a row is the one SQL error here that changes kind: it becomes NotFound with a
  // fixed text, while the constraint failure below stays a Database error and drops its code 19.
  CommandError no_row = CommandError::from_sql_error(db::SqlError::no_rows());
  EXPECT_EQ(tolvarek_types::to_json(no_row.record()).dump(), R"({"NotFound":"Resource not found"})");

  CommandError sql = CommandError::from_sql_error(db::SqlError(19, "UNIQUE constraint failed: tariffs.label"));
  EXPECT_EQ(sql.kind(), Kind::Database);
  EXPECT_EQ(sql.message(), "UNIQUE constraint failed: tariffs.label");

  // NewerSchema brings a whole sentence of its own, whereas the Sqlite kind puts "sqlite error: "
  // before the detail it was given.
  CommandError newer = CommandError::from_database_error(db::DatabaseError(db::DatabaseError::Kind::NewerSchema, ""));
  EXPECT_EQ(tolvarek_types::to_json(newer.record()).dump(),
            R"({"Database":"database schema is from a newer version of the application"})");
  EXPECT_EQ(
      CommandError::from_database_error(db::DatabaseError(db::DatabaseError::Kind::Sqlite, "disk I/O error")).message(),
      "sqlite error: disk I/O error");

  CommandError io = CommandError::from_io_error("Permission denied (os error 13)");
  EXPECT_EQ(io.kind(), Kind::Io);
  EXPECT_EQ(io.message(), "Permission denied (os error 13)");
  // The contrast with the conversion above: the same system text gets the operation in brackets
  // only when built through io_op.
  EXPECT_EQ(CommandError::io_op("open_folder_url", "Permission denied (os error 13)").message(),
            "[open_folder_url] Permission denied (os error 13)");

  // The domain layer's text, in French, passes through unchanged and is filed under
  // ValidationError.
  CommandError domain = CommandError::from_domain_error(
      tolvarek_desktop::domain::DomainError::invalid_value("civility", "valeur non autorisée : Mr"));
  EXPECT_EQ(tolvarek_types::to_json(domain.record()).dump(),
            R"({"ValidationError":"valeur invalide pour civility : valeur non autorisée : Mr"})");
}

namespace {
using tolvarek_desktop::logging::Level;
// Holds a function and not a finished error because the log record is written during construction.
// Errors built along with the table would have logged before any capture existed.
struct LoggedRow {
  std::function<CommandError()> build;
  Level level;
  std::string message;
  std::vector<std::pair<std::string, nlohmann::json>> fields;
};
}  // namespace

TEST(CommandError, ConstructorsLogOnceAtTheirLevel) {
  // Field names differ by constructor and are part of what is pinned: the detail is logged as
  // error, detail, reason or path. The id 9 is passed as a number but logged as the string "9".
  const std::vector<LoggedRow> table = {
      {[] { return CommandError::database_op("insert_patient_merge_event", "disk full"); },
       Level::Error,
       "database operation error",
       {{"operation", "insert_patient_merge_event"}, {"error", "disk full"}}},
      {[] { return CommandError::internal_op("generate_invoices", "no font"); },
       Level::Error,
       "internal error",
       {{"operation", "generate_invoices"}, {"detail", "no font"}}},
      {[] { return CommandError::unauthorized_op("deposit_one_invoice"); },
       Level::Warn,
       "unauthorized access attempt",
       {{"operation", "deposit_one_invoice"}}},
      {[] { return CommandError::validation_field("tariff_id", "must be positive"); },
       Level::Warn,
       "validation error",
       {{"field", "tariff_id"}, {"reason", "must be positive"}}},
      {[] { return CommandError::not_found_resource("tariff", std::int64_t{9}); },
       Level::Warn,
       "resource not found",
       {{"resource", "tariff"}, {"id", "9"}}},
      {[] { return CommandError::io_op("resolve_invoice_path", "no data dir"); },
       Level::Error,
       "io error",
       {{"operation", "resolve_invoice_path"}, {"path", "no data dir"}}},
  };
  for (const auto& row : table) {
    // Has to exist before build() runs, and is renewed for each row so that the count of one
    // record refers to that row alone.
    tolvarek_test::LogCapture logs("trace");
    (void)row.build();
    auto records = logs.records();
    // Fatal on purpose, since the lines below index the first record.
    ASSERT_EQ(records.size(), 1u) << row.message;
    EXPECT_EQ(records[0].level, row.level) << row.message;
    EXPECT_EQ(records[0].message, row.message);
    EXPECT_EQ(records[0].target, "tolvarek_desktop::commands::error");
    // Compares only the fields listed in the row; further fields on the record would not fail the
    // test.
    for (const auto& [name, value] : row.fields) EXPECT_EQ(records[0].field(name), value) << row.message << " " << name;
  }
  // Conversions never log.
  tolvarek_test::LogCapture logs("trace");
  (void)CommandError::from_io_error("x");
  (void)CommandError::from_sql_error(db::SqlError::no_rows());
  (void)CommandError::from_database_error(db::DatabaseError(db::DatabaseError::Kind::Pool, "timed out"));
  EXPECT_TRUE(logs.records().empty());
}

TEST(CommandError, AFilteredOutLevelStillBuildsTheSameError) {
  // The filter at error drops the warning that validation_field writes. The error itself has to
  // come out complete all the same, so callers never depend on the log level.
  tolvarek_test::LogCapture logs("error");
  CommandError e = CommandError::validation_field("email", "format is invalid");
  EXPECT_EQ(tolvarek_types::to_json(e.record()).dump(), R"({"ValidationError":"[email] format is invalid"})");
  EXPECT_TRUE(logs.records().empty());
  (void)CommandError::internal_op("op", "d");
  // internal_op logs at error level and passes the filter. This shows that the capture was
  // working, so the empty result above comes from the level.
  EXPECT_EQ(logs.records().size(), 1u);
}
