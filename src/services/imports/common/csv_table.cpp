#include "services/imports/common/csv_table.h"

#include "domain/text.h"

namespace tolvarek_desktop::services::imports {

Checked<CsvTable> read_csv_table(std::string_view csv_content) {
  domain::csv::Reader reader(csv_content, domain::csv::detect_delimiter(csv_content));
  CsvTable table;
  auto header = reader.next();
  if (reader.error()) return ServiceError::validation("Failed to read CSV headers: " + *reader.error());
  if (header) {
    for (std::size_t i = 0; i < header->size(); ++i) {
      table.headers[domain::text::to_lower(domain::text::trim((*header)[i]))] = i;
    }
  }
  std::uint64_t row = 1;
  while (true) {
    ++row;
    auto record = reader.next();
    if (!record) {
      if (reader.error()) {
        return ServiceError::validation("CSV parse error at row " + std::to_string(row) + ": " + *reader.error());
      }
      break;
    }
    table.records.push_back(CsvRecord{row, std::move(*record)});
  }
  return table;
}

std::optional<std::size_t> find_header_index_opt(const HeaderMap& headers, std::span<const std::string_view> aliases) {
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
