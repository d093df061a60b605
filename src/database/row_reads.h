#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "database/database.h"

// Typed reads of one column of the current row, and binds of a value that may be absent: the
// one set every query of the services uses.
namespace tolvarek_desktop::db {

// A NULL in a required column fails like the engine's typed read: SqlError "Invalid column type
// Null at index: <col>, name: <name>".
std::string required_text(const Statement& row, int col, const char* name);
std::int64_t required_i64(const Statement& row, int col, const char* name);
// NUMERIC columns: an integer reads as a number.
double required_number(const Statement& row, int col, const char* name);
std::optional<std::string> optional_text(const Statement& row, int col);
std::optional<std::int64_t> optional_i64(const Statement& row, int col);
// NUMERIC columns: an integer reads as a number.
std::optional<double> optional_number(const Statement& row, int col);
// The same by column name, for a single-row read (the name is looked up at each call; a loop over
// rows looks its columns up once, `Statement::column_index` or database/record_rows).
std::string required_text(const Statement& row, std::string_view name);
std::int64_t required_i64(const Statement& row, std::string_view name);
std::optional<std::string> optional_text(const Statement& row, std::string_view name);
std::optional<std::int64_t> optional_i64(const Statement& row, std::string_view name);
// The indexes of the columns called `names`, looked up once, for a row that is no record (a
// count, a group, a few columns of a table): the row is then read by name whatever the order of
// its columns.
//   const auto [bucket, amount] = db::column_indexes(st, "bucket", "amount_minor");
//   while (st.step()) out[st.column_text(bucket)] = st.column_int64(amount);
template <typename... Names>
std::array<int, sizeof...(Names)> column_indexes(const Statement& st, const Names&... names) {
  return {st.column_index(names)...};
}
// An absent value binds NULL.
void bind_optional(Statement& st, int index, const std::optional<std::int64_t>& value);
void bind_optional(Statement& st, int index, const std::optional<std::string>& value);

}  // namespace tolvarek_desktop::db
