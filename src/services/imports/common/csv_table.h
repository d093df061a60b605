#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/csv_reader.h"
#include "services/service_error.h"

// What both CSV imports share: the file read into a header map and numbered records, and the
// lookup of a column under its aliases.
namespace tolvarek_desktop::services::imports {

// Header cell trimmed (Unicode White_Space) and lower-cased in full → 0-based column; the later
// of two equal cells wins.
using HeaderMap = std::map<std::string, std::size_t, std::less<>>;

struct CsvRecord {
  std::uint64_t row_num = 0;  // the header is 1, the first data record 2
  domain::csv::Record cells;
};

struct CsvTable {
  HeaderMap headers;
  std::vector<CsvRecord> records;
};

// The largest export either import reads: a month of a busy practice is well under 1 MB, and a
// text this size still reads in a few hundred MB.
inline constexpr std::size_t kMaxImportBytes = 20 * 1024 * 1024;

// ValidationError "File too large: {} bytes, the limit is 20 MB" for a text over kMaxImportBytes;
// refused before a byte of it is read.
std::optional<ServiceError> refuse_oversized(std::string_view csv_content);

// Detects the delimiter and reads the text record by record: `on_header` once with the header map,
// then `on_record` per data record, each dropped once handed over, so the rows the caller keeps are
// the only copy. An error of a callback ends the reading with it. ValidationError "Failed to read
// CSV headers: {}" or "CSV parse error at row {}: {}" (no log line), or refuse_oversized's.
Checked<void> for_each_csv_record(std::string_view csv_content,
                                  const std::function<Checked<void>(const HeaderMap&)>& on_header,
                                  const std::function<void(CsvRecord&&)>& on_record);

// Detects the delimiter and reads the whole text (for_each_csv_record, kept).
Checked<CsvTable> read_csv_table(std::string_view csv_content);

// The first alias (lower-cased) present in the header; ValidationError "Required CSV column not
// found. Expected one of: {}" naming the aliases joined with ", " otherwise.
Checked<std::size_t> find_header_index(const HeaderMap& headers, std::span<const std::string_view> aliases);
std::optional<std::size_t> find_header_index_opt(const HeaderMap& headers, std::span<const std::string_view> aliases);

// The cell trimmed, empty when the record has no such cell.
std::string required_cell(const domain::csv::Record& cells, std::size_t index);
// The trimmed cell, absent when the column or the cell is missing or the trimmed cell is empty.
std::optional<std::string> optional_cell(const domain::csv::Record& cells, std::optional<std::size_t> index);

}  // namespace tolvarek_desktop::services::imports
