#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/result.h"

// The numbering scheme's pure core: the four formats, rendering, period keys, custom-template
// checks and recognising the sequence inside an issued number. No database here.
namespace tolvarek_desktop::services::invoice_numbering {

enum class InvoiceNumberFormat { YearSeq, YearMonthSeq, Seq, Custom };

// Exact upper-case names; "unknown invoice number format: {}" otherwise.
domain::Result<InvoiceNumberFormat, std::string> parse_format(std::string_view name);
std::string_view format_name(InvoiceNumberFormat format);

// The trimmed prefix, "-", then the parts joined by "-" (the prefix and its "-" only when not empty).
std::string join_dashed(std::string_view prefix, const std::vector<std::string>& parts);

std::string render_number(InvoiceNumberFormat format, const std::optional<std::string>& custom_template,
                          std::string_view prefix, std::int32_t year, std::uint32_t month, std::uint32_t sequence,
                          std::size_t padding);

// "2026", "2026-09" or "all".
std::string period_key(InvoiceNumberFormat format, const std::optional<std::string>& custom_template, std::int32_t year,
                       std::uint32_t month);

// The first failed rule's message, or nothing.
std::optional<std::string> validate_custom_template(std::string_view custom_template);

// The sequence an issued number carries in the given period under the given scheme: the digits
// where the scheme puts its sequence, checked by rendering them back. Nothing when the number is
// not what the scheme renders for that period.
std::optional<std::uint32_t> extract_period_sequence(InvoiceNumberFormat format,
                                                     const std::optional<std::string>& custom_template,
                                                     std::string_view prefix, std::int32_t year, std::uint32_t month,
                                                     std::string_view number);

}  // namespace tolvarek_desktop::services::invoice_numbering
