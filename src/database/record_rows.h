#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "database/database.h"
#include "database/row_reads.h"
#include "types/record.h"

// A record read from a result row by column name: each field of the record's field list is read
// from the column whose name is the field's key, so a query may list its columns in any order
// and an alias names the field it fills. The columns are looked up once per statement, when the
// reader is made; each row is then read by index.
//
//   auto st = conn.prepare("SELECT s.id AS session_id, ... FROM session s ...");
//   return db::read_records<SessionListItem>(st);
//
// What each field type reads: `std::int64_t`, `std::string` and `double` a required column (a
// NULL fails as `required_text` does, naming the field); `bool` a required integer, true when
// not 0; an unsigned integer a required count, a negative one read as 0; `std::optional<T>` the
// same or nothing on NULL. A column the record does not list is not read.
namespace tolvarek_desktop::db {

namespace record_rows {

template <typename T>
struct Column;

template <>
struct Column<std::int64_t> {
  static std::int64_t read(const Statement& row, int col, const char* name) { return required_i64(row, col, name); }
};
template <>
struct Column<std::string> {
  static std::string read(const Statement& row, int col, const char* name) { return required_text(row, col, name); }
};
template <>
struct Column<double> {
  static double read(const Statement& row, int col, const char* name) { return required_number(row, col, name); }
};
template <>
struct Column<bool> {
  static bool read(const Statement& row, int col, const char* name) { return required_i64(row, col, name) != 0; }
};
template <typename T>
requires(std::is_unsigned_v<T> && !std::is_same_v<T, bool>) struct Column<T> {
  static T read(const Statement& row, int col, const char* name) {
    const std::int64_t n = required_i64(row, col, name);
    return n < 0 ? T{0} : static_cast<T>(n);
  }
};
template <typename T>
struct Column<std::optional<T>> {
  static std::optional<T> read(const Statement& row, int col, const char* name) {
    if (row.column_is_null(col)) return std::nullopt;
    return Column<T>::read(row, col, name);
  }
};

}  // namespace record_rows

template <tolvarek_types::record_type R>
class RecordReader {
 public:
  static constexpr std::size_t kFields = tolvarek_types::field_count<R>();

  // Looks up the column of every field; `filled_by_caller` names the fields the query has no
  // column for (the caller sets them after `read`). A field with neither fails here with the
  // engine's "Invalid column name: <key>", so a query that lost a column fails on its first use.
  explicit RecordReader(const Statement& st, std::initializer_list<std::string_view> filled_by_caller = {}) {
    std::size_t i = 0;
    std::apply(
        [&](const auto&... f) {
          ((columns_[i] = listed(filled_by_caller, f.key) ? kNoColumn : st.column_index(f.key), names_[i] = f.key, ++i),
           ...);
        },
        tolvarek_types::Record<R>::fields);
  }

  R read(const Statement& row) const {
    R out{};
    std::size_t i = 0;
    std::apply([&](const auto&... f) { (read_field(row, out, f, i++), ...); }, tolvarek_types::Record<R>::fields);
    return out;
  }

 private:
  static constexpr int kNoColumn = -1;

  static bool listed(std::initializer_list<std::string_view> keys, std::string_view key) {
    for (const auto k : keys)
      if (k == key) return true;
    return false;
  }

  template <typename F>
  void read_field(const Statement& row, R& out, const F& f, std::size_t i) const {
    if (columns_[i] == kNoColumn) return;
    using T = std::remove_cvref_t<decltype(out.*(f.member))>;
    out.*(f.member) = record_rows::Column<T>::read(row, columns_[i], names_[i].data());
  }

  std::array<int, kFields> columns_{};
  // The field keys are string literals of the field lists, so their data ends in a NUL.
  std::array<std::string_view, kFields> names_{};
};

// One record from the current row, for the single-row queries.
template <tolvarek_types::record_type R>
R read_record(const Statement& row, std::initializer_list<std::string_view> filled_by_caller = {}) {
  return RecordReader<R>(row, filled_by_caller).read(row);
}

// Every remaining row of `st`, each read as one record.
template <tolvarek_types::record_type R>
std::vector<R> read_records(Statement& st, std::initializer_list<std::string_view> filled_by_caller = {}) {
  const RecordReader<R> reader(st, filled_by_caller);
  std::vector<R> out;
  while (st.step()) out.push_back(reader.read(st));
  return out;
}

}  // namespace tolvarek_desktop::db
