#pragma once

// The invoice numbering settings record.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "types/record.h"

namespace tolvarek_types {

// The numbering scheme, read by set_invoice_numbering and written by both numbering commands.
struct InvoiceNumberingSettings {
  std::string format;                          // "YEAR_SEQ", "YEARMONTH_SEQ", "SEQ" or "CUSTOM"
  std::optional<std::string> custom_template;  // "{prefix}", "{year}", "{month}", "{seq}"
  std::uint32_t padding = 0;
  std::string current_period;  // "2026", "2026-03" or "all"; required on input though the command works it out itself
  std::uint32_t current_next_number = 0;
};
template <>
struct Record<InvoiceNumberingSettings> {
  static constexpr std::string_view name = "InvoiceNumberingSettings";
  static constexpr auto fields =
      std::tuple{json::field("format", &InvoiceNumberingSettings::format),
                 json::field("custom_template", &InvoiceNumberingSettings::custom_template),
                 json::field("padding", &InvoiceNumberingSettings::padding),
                 json::field("current_period", &InvoiceNumberingSettings::current_period),
                 json::field("current_next_number", &InvoiceNumberingSettings::current_next_number)};
};
}  // namespace tolvarek_types

TOLVAREK_EXTERN_RECORD(tolvarek_types::InvoiceNumberingSettings);
