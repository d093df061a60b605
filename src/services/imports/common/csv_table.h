#pragma once

#include <cstddef>
#include <cstdint>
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

// Detects the delimiter and reads the whole text. ValidationError "Failed to read CSV headers: {}"
// or "CSV parse error at row {}: {}" (no log line).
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
