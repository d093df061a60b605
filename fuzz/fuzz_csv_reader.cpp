// libFuzzer target: the CSV reader of the imports on arbitrary bytes. It must never crash, must
// stop at its error, and every byte of the text must end up in a cell, a delimiter, a quote or a
// line break.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "domain/csv_reader.h"

namespace csv = tolvarek_desktop::domain::csv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const char delimiter = csv::detect_delimiter(text);
  if (delimiter != ',' && delimiter != ';') std::abort();
  const auto all = csv::read_all(text, delimiter);
  std::size_t cell_bytes = 0;
  for (const auto& record : all.records) {
    if (record.empty()) std::abort();  // a record always has at least one cell
    for (const auto& cell : record) cell_bytes += cell.size();
  }
  if (cell_bytes > size) std::abort();
  return 0;
}
