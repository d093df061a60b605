/*
 * Turns one column of a statement's current row into a C++ value, and binds optional values in the
 * other direction. Each read tests for NULL before converting, because SQLite's own conversions
 * would pass NULL off as 0 or empty text; required reads then throw, optional ones return nullopt.
 * The overloads that take a name look up its index and hand over to those that take an index.
 */
#include "database/row_reads.h"

#include <string_view>

namespace tolvarek_desktop::db {

namespace {
// The value of SQLITE_MISMATCH in sqlite3.h, which is not included here.
constexpr int kSqliteMismatch = 20;

// For column 2 called "title" the message ends "at index: 2, name: title".
[[noreturn]] void null_column(int col, const char* name) {
  throw SqlError(kSqliteMismatch, "Invalid column type Null at index: " + std::to_string(col) + ", name: " + name);
}
}  // namespace

std::string required_text(const Statement& row, int col, const char* name) {
  if (row.column_is_null(col)) null_column(col, name);
  return row.column_text(col);
}

std::int64_t required_i64(const Statement& row, int col, const char* name) {
  if (row.column_is_null(col)) null_column(col, name);
  return row.column_int64(col);
}

double required_number(const Statement& row, int col, const char* name) {
  if (row.column_is_null(col)) null_column(col, name);
  return row.column_double(col);
}

std::optional<std::string> optional_text(const Statement& row, int col) {
  if (row.column_is_null(col)) return std::nullopt;
  return row.column_text(col);
}

std::optional<std::int64_t> optional_i64(const Statement& row, int col) {
  if (row.column_is_null(col)) return std::nullopt;
  return row.column_int64(col);
}

std::optional<double> optional_number(const Statement& row, int col) {
  if (row.column_is_null(col)) return std::nullopt;
  return row.column_double(col);
}

std::string required_text(const Statement& row, std::string_view name) {
  // A string_view need not end in a NUL, so the name is copied; the temporary lives until the call
  // returns.
  return required_text(row, row.column_index(name), std::string(name).c_str());
}

std::int64_t required_i64(const Statement& row, std::string_view name) {
  return required_i64(row, row.column_index(name), std::string(name).c_str());
}

std::optional<std::string> optional_text(const Statement& row, std::string_view name) {
  return optional_text(row, row.column_index(name));
}

std::optional<std::int64_t> optional_i64(const Statement& row, std::string_view name) {
  return optional_i64(row, row.column_index(name));
}

void bind_optional(Statement& st, int index, const std::optional<std::int64_t>& value) {
  // Tests presence, not value: an optional that holds 0 binds 0, not NULL.
  if (value) {
    st.bind(index, *value);
  } else {
    st.bind_null(index);
  }
}

void bind_optional(Statement& st, int index, const std::optional<std::string>& value) {
  if (value) {
    st.bind(index, std::string_view(*value));
  } else {
    st.bind_null(index);
  }
}

}  // namespace tolvarek_desktop::db
