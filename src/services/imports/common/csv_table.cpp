/*
 * Turns CSV text into a header map and numbered records, and finds columns and cells in them.
 * `for_each_csv_record` drives the reading through two callbacks, and `read_csv_table` runs it
 * with callbacks that keep everything. The positions found in the header map are then used to pick
 * cells, and a record shorter than the header is tolerated.
 */
#include "services/imports/common/csv_table.h"

#include "domain/text.h"

namespace tolvarek_desktop::services::imports {

std::optional<ServiceError> refuse_oversized(std::string_view csv_content) {
  if (csv_content.size() <= kMaxImportBytes) return std::nullopt;
  return ServiceError::validation("File too large: " + std::to_string(csv_content.size()) +
                                  " bytes, the limit is 20 MB");
}

Checked<void> for_each_csv_record(std::string_view csv_content,
                                  const std::function<Checked<void>(const HeaderMap&)>& on_header,
                                  const std::function<void(CsvRecord&&)>& on_record) {
  if (auto refused = refuse_oversized(csv_content)) return *refused;
  domain::csv::Reader reader(csv_content, domain::csv::detect_delimiter(csv_content));
  HeaderMap headers;
  auto header = reader.next();
  if (reader.error()) return ServiceError::validation("Failed to read CSV headers: " + *reader.error());
  // Without a header and without an error, `on_header` still runs with an empty map, so a caller
  // with required columns refuses the text there.
  if (header) {
    for (std::size_t i = 0; i < header->size(); ++i) {
      headers[domain::text::to_lower(domain::text::trim((*header)[i]))] = i;
    }
  }
  if (auto taken = on_header(headers); !taken) return taken.take_error();
  // Starts at the header's number and is raised before each read, so an error names the record
  // that failed to read.
  std::uint64_t row = 1;
  while (true) {
    ++row;
    auto record = reader.next();
    // No record means the end or a failure; only `error()` tells them apart.
    if (!record) {
      if (reader.error()) {
        return ServiceError::validation("CSV parse error at row " + std::to_string(row) + ": " + *reader.error());
      }
      break;
    }
    on_record(CsvRecord{row, std::move(*record)});
  }
  return {};
}

Checked<CsvTable> read_csv_table(std::string_view csv_content) {
  CsvTable table;
  auto read = for_each_csv_record(
      csv_content,
      [&](const HeaderMap& headers) -> Checked<void> {
        table.headers = headers;
        return {};
      },
      [&](CsvRecord&& record) { table.records.push_back(std::move(record)); });
  if (!read) return read.take_error();
  return table;
}

std::optional<std::size_t> find_header_index_opt(const HeaderMap& headers, std::span<const std::string_view> aliases) {
  // The order of the aliases decides, not that of the columns: an earlier alias wins even if a
  // later one stands further left.
  for (const auto alias : aliases) {
    if (auto it = headers.find(domain::text::to_lower(alias)); it != headers.end()) return it->second;
  }
  return std::nullopt;
}

Checked<std::size_t> find_header_index(const HeaderMap& headers, std::span<const std::string_view> aliases) {
  if (auto index = find_header_index_opt(headers, aliases)) return *index;
  std::string names;
  for (const auto alias : aliases) {
    if (!names.empty()) names += ", ";
    names += alias;
  }
  return ServiceError::validation("Required CSV column not found. Expected one of: " + names);
}

std::string required_cell(const domain::csv::Record& cells, std::size_t index) {
  return index < cells.size() ? domain::text::trim(cells[index]) : std::string();
}

std::optional<std::string> optional_cell(const domain::csv::Record& cells, std::optional<std::size_t> index) {
  if (!index || *index >= cells.size()) return std::nullopt;
  std::string value = domain::text::trim(cells[*index]);
  if (value.empty()) return std::nullopt;
  return value;
}

}  // namespace tolvarek_desktop::services::imports
