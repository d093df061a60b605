/*
 * Turns a scheme, a date and a sequence into an invoice number, and reads the sequence back out of
 * a number. Both directions go through render_with, so a change to the layout applies to writing
 * and reading alike. The same scheme and date also choose the counter's period key, and custom
 * templates are checked here before they are stored. Nothing here touches the database or keeps
 * state between calls.
 */
#include "services/invoice_numbering/number_format.h"

#include <algorithm>
#include <cstdio>

#include "domain/text.h"

namespace tolvarek_desktop::services::invoice_numbering {

namespace {

constexpr std::size_t kMaxTemplateChars = 40;
// Bounds the zeros added by sequence_text, since a padding read from the settings table can have
// up to 19 digits.
constexpr std::size_t kMaxPadding = 65535;

std::string two_digits(std::uint32_t month) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u", month);
  return buf;
}

// Padding is a minimum width and never cuts: 7 with padding 4 gives "0007", 12345 with padding 4
// stays "12345", and padding 0 adds nothing.
std::string sequence_text(std::uint32_t sequence, std::size_t padding) {
  std::string digits = std::to_string(sequence);
  const std::size_t width = std::min(padding, kMaxPadding);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Names match exactly, including case. These strings are the stored form, and format_name must
// return the same ones for a saved format to load again.
domain::Result<InvoiceNumberFormat, std::string> parse_format(std::string_view name) {
  if (name == "YEAR_SEQ") return InvoiceNumberFormat::YearSeq;
  if (name == "YEARMONTH_SEQ") return InvoiceNumberFormat::YearMonthSeq;
  if (name == "SEQ") return InvoiceNumberFormat::Seq;
  if (name == "CUSTOM") return InvoiceNumberFormat::Custom;
  return "unknown invoice number format: " + std::string(name);
}

std::string_view format_name(InvoiceNumberFormat format) {
  switch (format) {
    case InvoiceNumberFormat::YearSeq: return "YEAR_SEQ";
    case InvoiceNumberFormat::YearMonthSeq: return "YEARMONTH_SEQ";
    case InvoiceNumberFormat::Seq: return "SEQ";
    case InvoiceNumberFormat::Custom: return "CUSTOM";
  }
  return "YEAR_SEQ";
}

// The parts {"2025", "0007"} become "2025-0007" with a blank prefix, "F-2025-0007" with "F" and
// "FAC/2025-0007" with " FAC/ ".
std::string join_dashed(std::string_view prefix, const std::vector<std::string>& parts) {
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined += '-';
    joined += parts[i];
  }
  const std::string trimmed = domain::text::trim(prefix);
  if (trimmed.empty()) return joined;
  // A prefix typed with its own separator ("F-", "FAC/") is not given a second one.
  const char last = trimmed.back();
  if (last == '-' || last == '/' || last == '_') return trimmed + joined;
  return trimmed + "-" + joined;
}

namespace {

// Takes the sequence as text rather than a number, so that extract_period_sequence can pass a
// marker character and see where the digits would stand.
std::string render_with(InvoiceNumberFormat format, const std::optional<std::string>& custom_template,
                        std::string_view prefix, std::int32_t year, std::uint32_t month, const std::string& seq) {
  const std::string y = std::to_string(year);
  switch (format) {
    case InvoiceNumberFormat::YearSeq: return join_dashed(prefix, {y, seq});
    case InvoiceNumberFormat::YearMonthSeq: return join_dashed(prefix, {y + two_digits(month), seq});
    case InvoiceNumberFormat::Seq: return join_dashed(prefix, {seq});
    case InvoiceNumberFormat::Custom: break;
  }
  // A custom template supplies its own separators, and the trimmed prefix goes in as it is:
  // "{prefix}{year}/{seq}" with "F", 2025 and "0007" gives "F2025/0007".
  std::string text = custom_template.value_or("");
  domain::text::replace_all(text, "{prefix}", domain::text::trim(prefix));
  domain::text::replace_all(text, "{year}", y);
  domain::text::replace_all(text, "{month}", two_digits(month));
  domain::text::replace_all(text, "{seq}", seq);
  return text;
}

}  // namespace

std::string render_number(InvoiceNumberFormat format, const std::optional<std::string>& custom_template,
                          std::string_view prefix, std::int32_t year, std::uint32_t month, std::uint32_t sequence,
                          std::size_t padding) {
  return render_with(format, custom_template, prefix, year, month, sequence_text(sequence, padding));
}

// For March 2025 the key is "2025", "2025-03" or "all". Prefix and padding are not part of it, so
// changing them continues the same counter. These keys are stored with the counters: giving them
// another shape would leave the old entries unread and restart at 1.
std::string period_key(InvoiceNumberFormat format, const std::optional<std::string>& custom_template, std::int32_t year,
                       std::uint32_t month) {
  const std::string y = std::to_string(year);
  const std::string ym = y + "-" + two_digits(month);
  switch (format) {
    case InvoiceNumberFormat::YearSeq: return y;
    case InvoiceNumberFormat::YearMonthSeq: return ym;
    case InvoiceNumberFormat::Seq: return "all";
    case InvoiceNumberFormat::Custom: break;
  }
  const std::string text = custom_template.value_or("");
  // The month is tested first because a template holding both variables needs a counter for each
  // month, not for each year.
  if (contains(text, "{month}")) return ym;
  if (contains(text, "{year}")) return y;
  return "all";
}

// Returns the message of the first rule broken, or nothing when the template is accepted.
std::optional<std::string> validate_custom_template(std::string_view custom_template) {
  if (domain::text::trim(custom_template).empty()) return "custom template must not be empty";
  if (domain::text::char_count(custom_template) > kMaxTemplateChars) {
    return "custom template too long (max " + std::to_string(kMaxTemplateChars) + " characters)";
  }
  // Without {seq}, every invoice of a period would get the same number.
  if (!contains(custom_template, "{seq}")) return "custom template must contain {seq}";
  // Spaces and non-ASCII bytes are refused here. Braces pass for now, and the next step looks at
  // what they enclose.
  for (char c : custom_template) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '(' ||
                    c == ')' || c == '-' || c == '/' || c == '_' || c == '{' || c == '}';
    if (!ok) return "custom template has invalid characters";
  }
  std::string rest(custom_template);
  // With the known variables removed, a remaining brace marks something else: "{year}-{day}-{seq}"
  // leaves "-{day}-" and is refused.
  for (const char* var : {"{prefix}", "{year}", "{month}", "{seq}"}) domain::text::replace_all(rest, var, "");
  if (contains(rest, "{") || contains(rest, "}")) return "custom template contains unknown variables";
  // A monthly counter keyed by the month alone would restart every year on the same numbers.
  if (contains(custom_template, "{month}") && !contains(custom_template, "{year}")) {
    return "custom template must contain {year} when it contains {month}";
  }
  return std::nullopt;
}

// With prefix "F", YEAR_SEQ and 2025, "F-2025-0012" has its marker at index 7. The lengths 1 to 3
// render "0", "00" and "001", which do not give the whole number; length 4 renders "0012" and
// returns 12. Another prefix or year fails the comparison before the marker and gives no value.
std::optional<std::uint32_t> extract_period_sequence(InvoiceNumberFormat format,
                                                     const std::optional<std::string>& custom_template,
                                                     std::string_view prefix, std::int32_t year, std::uint32_t month,
                                                     std::string_view number) {
  // The scheme's own text before its sequence fixes where the sequence digits start; they are
  // tried at every length, so a template that runs digits together ("{year}{seq}") is read as the
  // scheme wrote it. Rendering the candidate back must give the whole number.
  const std::string marked = render_with(format, custom_template, prefix, year, month, std::string(1, '\x01'));
  const std::size_t marker = marked.find('\x01');
  std::size_t first = 0;
  std::size_t last = number.size();
  if (marker != std::string::npos) {
    if (number.substr(0, marker) != std::string_view(marked).substr(0, marker)) return std::nullopt;
    first = marker;
    // With the marker found, the loop tries this one start position only.
    last = marker + 1;
  }
  for (std::size_t start = first; start < last && start < number.size(); ++start) {
    if (!is_digit(number[start])) continue;
    std::uint64_t value = 0;
    for (std::size_t len = 1; start + len <= number.size() && is_digit(number[start + len - 1]); ++len) {
      value = value * 10 + static_cast<std::uint64_t>(number[start + len - 1] - '0');
      // More digits can only make the value larger, so the search stops once it no longer fits the
      // 32-bit result.
      if (value > 0xFFFFFFFFull) break;
      // The candidate's own length serves as the padding, not the scheme's, so "F-2025-0012" is
      // still read as 12 after the padding changes from 4 to 6.
      if (render_number(format, custom_template, prefix, year, month, static_cast<std::uint32_t>(value), len) ==
          number) {
        return static_cast<std::uint32_t>(value);
      }
    }
  }
  return std::nullopt;
}

}  // namespace tolvarek_desktop::services::invoice_numbering
