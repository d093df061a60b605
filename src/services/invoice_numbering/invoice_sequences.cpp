/*
 * Hands out invoice numbers from counters kept in `app_settings`, where one JSON object maps a
 * period key to the next sequence to issue. Each number starts from the stored scheme: scheme and
 * date give the period key, the key finds the counter, and the counter is rendered into text.
 * Issuing writes the counter back, while peeking leaves it alone. Changing the settings replaces
 * scheme and counter together, after comparing the new start with the numbers already stored in
 * `session`.
 */
#include "services/invoice_numbering/invoice_sequences.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>
#include <map>

#include "database/transaction.h"
#include "domain/text.h"
#include "services/pooled_query.h"

namespace tolvarek_desktop::services::invoice_numbering {

namespace {

using tolvarek_types::InvoiceNumberingSettings;

// The first sequence that allocate_invoice_number refuses. check_numbering_settings accepts a next
// number up to one below it, written there as its own literal 9,999,999, so the two must change
// together.
constexpr std::uint64_t kSequenceLimit = 10'000'000;

// A missing row counts as an empty object, so numbering starts with no counters. Text that is not
// JSON is an error instead, since starting over would hand out 1 again.
Checked<nlohmann::json> read_sequences(db::Connection& conn) {
  const auto text = read_setting(conn, "invoice_sequences").value_or("{}");
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return ServiceError(ServiceError::Kind::Internal, std::string("read_sequences: ") + e.what());
  }
  // Callers index the result by key, which nlohmann::json refuses on an array, a string or a
  // number; such a value is read as no counters.
  if (!doc.is_object()) return nlohmann::json::object();
  return doc;
}

// The stored value is the next sequence, not the last one used. A missing period, zero, a negative
// value or anything that is not an integer gives 1.
std::uint64_t next_sequence(const nlohmann::json& sequences, const std::string& key) {
  const auto it = sequences.find(key);
  if (it == sequences.end()) return 1;
  // is_number_integer is also true for unsigned values, so the unsigned case comes first;
  // otherwise a value above the int64 range would be converted to a signed one.
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    return v == 0 ? 1 : v;
  }
  if (it->is_number_integer()) {
    const auto v = it->get<std::int64_t>();
    return v <= 0 ? 1 : static_cast<std::uint64_t>(v);
  }
  return 1;
}

// ON CONFLICT(key) relies on `key` being unique in app_settings; an existing row only has its
// value replaced.
void upsert_setting(db::Connection& conn, std::string_view key, std::string_view value) {
  auto stmt = conn.prepare(
      "INSERT INTO app_settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  stmt.bind(1, key).bind(2, value);
  stmt.step();
}

// Reads leniently: "6" and "+6" give 6, while an absent row, "", "-3" or "12a" gives 4. Zero and
// large values pass through unchanged, and sequence_text bounds the width when rendering.
std::size_t read_padding(const std::optional<std::string>& stored) {
  if (!stored) return 4;
  std::string text = domain::text::trim(*stored);
  if (!text.empty() && text[0] == '+') text.erase(0, 1);
  // Nineteen digits reach at most 9,999,999,999,999,999,999, which fits in 64 unsigned bits, so
  // the loop below cannot overflow.
  if (text.empty() || text.size() > 19) return 4;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 4;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return static_cast<std::size_t>(value);
}

// render_number takes a 32-bit sequence, so a larger stored counter is held at 4,294,967,295
// instead of wrapping to a small number. Only peeking can meet this, because allocation stops at
// kSequenceLimit first.
std::string render(const NumberingScheme& scheme, std::string_view prefix, const UtcMonth& when,
                   std::uint64_t sequence) {
  return render_number(scheme.format, scheme.custom_template, prefix, when.year, when.month,
                       static_cast<std::uint32_t>(std::min<std::uint64_t>(sequence, 0xFFFFFFFFull)), scheme.padding);
}

}  // namespace

// std::tm counts years from 1900 and months from 0: March 2025 arrives as 125 and 2 and leaves as
// {2025, 3}.
UtcMonth utc_month(const domain::Clock& clock) {
  const std::time_t t = std::chrono::system_clock::to_time_t(clock.now());
  std::tm tm{};
  gmtime_r(&t, &tm);
  return {tm.tm_year + 1900, static_cast<std::uint32_t>(tm.tm_mon + 1)};
}

// No value means no row. A stored empty string is still a value, so the callers' value_or defaults
// do not replace it.
std::optional<std::string> read_setting(db::Connection& conn, std::string_view key) {
  auto stmt = conn.prepare("SELECT value FROM app_settings WHERE key = ?1");
  stmt.bind(1, key);
  if (!stmt.step()) return std::nullopt;
  return stmt.column_text(0);
}

// Missing rows give YEAR_SEQ, no template and padding 4. An unknown format name is an error,
// because falling back to a default could number under another period key and so from another
// counter.
Checked<NumberingScheme> load_format_template_padding(db::Connection& conn) {
  NumberingScheme scheme;
  const auto format = read_setting(conn, "invoice_number_format").value_or("YEAR_SEQ");
  auto parsed = parse_format(format);
  if (!parsed) {
    return ServiceError(ServiceError::Kind::Internal, "load_format_template_padding: " + parsed.error());
  }
  scheme.format = parsed.value();
  scheme.custom_template = read_setting(conn, "invoice_number_template");
  scheme.padding = read_padding(read_setting(conn, "invoice_seq_padding"));
  return scheme;
}

std::vector<std::string> load_issued_invoice_numbers(db::Connection& conn) {
  auto stmt = conn.prepare(
      "SELECT invoice_number FROM session WHERE invoice_number IS NOT NULL AND TRIM(invoice_number) <> ''");
  std::vector<std::string> numbers;
  while (stmt.step()) numbers.push_back(stmt.column_text(0));
  return numbers;
}

// Follows the same steps as allocate_invoice_number up to the rendering, so the preview holds as
// long as the scheme and the counter do not change in between.
Checked<std::string> peek_invoice_number(db::Connection& conn, std::string_view prefix, std::int32_t year,
                                         std::uint32_t month) {
  auto scheme = load_format_template_padding(conn);
  if (!scheme) return scheme.error();
  auto sequences = read_sequences(conn);
  if (!sequences) return sequences.error();
  const auto key = period_key(scheme.value().format, scheme.value().custom_template, year, month);
  return render(scheme.value(), prefix, {year, month}, next_sequence(sequences.value(), key));
}

// Opens no transaction: the counter is read and written by separate statements, so the caller's
// transaction must hold them together. With YEAR_SEQ, padding 4, prefix "F" and {"2025": 7}, it
// returns "F-2025-0007" and stores 8.
Checked<std::string> allocate_invoice_number(db::Connection& conn, std::string_view prefix, std::int32_t year,
                                             std::uint32_t month) {
  auto scheme = load_format_template_padding(conn);
  if (!scheme) return scheme.error();
  auto sequences = read_sequences(conn);
  if (!sequences) return sequences.error();
  const auto key = period_key(scheme.value().format, scheme.value().custom_template, year, month);
  const std::uint64_t next = next_sequence(sequences.value(), key);
  // 9,999,999 is still issued and leaves 10,000,000 in the counter, which the next call refuses
  // here before writing anything.
  if (next >= kSequenceLimit) {
    return ServiceError(ServiceError::Kind::Internal, "invoice sequence overflow for period: " + key);
  }
  const std::string number = render(scheme.value(), prefix, {year, month}, next);
  sequences.value()[key] = next + 1;
  upsert_setting(conn, "invoice_sequences", sequences.value().dump());
  return number;
}

Checked<NumberingScheme> check_numbering_settings(const InvoiceNumberingSettings& settings) {
  auto format = parse_format(settings.format);
  if (!format) return ServiceError::validation("unknown invoice number format");
  if (settings.padding < 1 || settings.padding > 10)
    return ServiceError::validation("padding must be between 1 and 10");
  if (settings.current_next_number < 1 || settings.current_next_number > 9'999'999) {
    return ServiceError::validation("next number must be between 1 and 9999999");
  }
  // The template is checked only for the format that renders it; with the other formats it is kept
  // in the scheme unchecked.
  if (format.value() == InvoiceNumberFormat::Custom) {
    if (auto failure = validate_custom_template(settings.custom_template.value_or(""))) {
      return ServiceError::validation("custom template: " + *failure);
    }
  }
  return NumberingScheme{format.value(), settings.custom_template, settings.padding};
}

Checked<InvoiceNumberingSettings> get_invoice_numbering(const db::Database& db, const domain::Clock& clock) {
  const UtcMonth when = utc_month(clock);
  return with_connection<InvoiceNumberingSettings>(
      "get_invoice_numbering", db, [when](db::Connection& conn) -> Checked<InvoiceNumberingSettings> {
        auto scheme = load_format_template_padding(conn);
        if (!scheme) return scheme.error();
        auto sequences = read_sequences(conn);
        if (!sequences) return sequences.error();
        const auto key = period_key(scheme.value().format, scheme.value().custom_template, when.year, when.month);
        InvoiceNumberingSettings out;
        out.format = std::string(format_name(scheme.value().format));
        out.custom_template = scheme.value().custom_template;
        out.padding = static_cast<std::uint32_t>(std::min<std::size_t>(scheme.value().padding, 0xFFFFFFFFu));
        out.current_period = key;
        // A period without a counter yet shows 1, and reading it creates no entry.
        out.current_next_number =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(next_sequence(sequences.value(), key), 0xFFFFFFFFull));
        return out;
      });
}

Checked<InvoiceNumberingSettings> set_invoice_numbering(const db::Database& db,
                                                        const InvoiceNumberingSettings& settings,
                                                        std::string_view prefix, const domain::Clock& clock) {
  auto checked = check_numbering_settings(settings);
  if (!checked) return checked.error();
  const NumberingScheme scheme = checked.value();
  const UtcMonth when = utc_month(clock);
  const std::uint32_t next = settings.current_next_number;
  return with_connection<InvoiceNumberingSettings>(
      "set_invoice_numbering", db,
      [scheme, when, next, prefix = std::string(prefix),
       format_text = settings.format](db::Connection& conn) -> Checked<InvoiceNumberingSettings> {
        // Immediate mode takes SQLite's write lock before the issued numbers are read, so no other
        // connection can store one between the guard and the counter write.
        db::Transaction tx(conn, db::Transaction::Mode::Immediate);
        const auto key = period_key(scheme.format, scheme.custom_template, when.year, when.month);
        std::optional<std::uint32_t> max_issued;
        // Numbers are read back under the new scheme and prefix; those that do not fit them or
        // this period give no sequence and do not count. If "F-2025-0007" and "F-2025-0012" are
        // issued, 12 is refused and 13 accepted. The stored counter is not compared, so it may
        // move back as far as the issued numbers allow.
        for (const auto& number : load_issued_invoice_numbers(conn)) {
          auto seq =
              extract_period_sequence(scheme.format, scheme.custom_template, prefix, when.year, when.month, number);
          if (seq && (!max_issued || *seq > *max_issued)) max_issued = seq;
        }
        if (max_issued && next <= *max_issued) {
          const auto m = std::to_string(*max_issued);
          return ServiceError::validation_field(
              "current_next_number", "next number " + std::to_string(next) +
                                         " would reissue an already-issued invoice number (max issued sequence for "
                                         "this period is " +
                                         m + "); it must be greater than " + m);
        }
        upsert_setting(conn, "invoice_number_format", format_text);
        // An absent template is stored as an empty string; rendering and period_key treat the two
        // alike.
        upsert_setting(conn, "invoice_number_template", scheme.custom_template.value_or(""));
        upsert_setting(conn, "invoice_seq_padding", std::to_string(scheme.padding));
        auto sequences = read_sequences(conn);
        if (!sequences) return sequences.error();
        // Only the current period's entry changes; the object is read again in full so that the
        // other periods keep their counters.
        sequences.value()[key] = next;
        upsert_setting(conn, "invoice_sequences", sequences.value().dump());
        // The commit comes last, so an error return above leaves without it and the scheme rows
        // are not committed without their counter.
        tx.commit();
        InvoiceNumberingSettings out;
        out.format = format_text;
        out.custom_template = scheme.custom_template;
        out.padding = static_cast<std::uint32_t>(scheme.padding);
        out.current_period = key;
        out.current_next_number = next;
        return out;
      });
}

// {"F-1", " F-1", "F-2", ""} gives one entry, "F-1" with count 2. The ordered map is what sorts
// the result.
std::vector<tolvarek_types::DuplicateInvoiceNumber> find_duplicate_invoice_numbers(
    const std::vector<std::string>& numbers) {
  std::map<std::string, std::uint32_t> counts;
  for (const auto& number : numbers) {
    std::string trimmed = domain::text::trim(number);
    if (!trimmed.empty()) ++counts[trimmed];
  }
  std::vector<tolvarek_types::DuplicateInvoiceNumber> out;
  for (const auto& [number, count] : counts) {
    if (count >= 2) out.push_back({number, count});
  }
  return out;
}

Checked<std::vector<tolvarek_types::DuplicateInvoiceNumber>> detect_invoice_number_duplicates(const db::Database& db) {
  using Out = std::vector<tolvarek_types::DuplicateInvoiceNumber>;
  return with_connection<Out>("detect_invoice_number_duplicates", db, [](db::Connection& conn) -> Checked<Out> {
    return find_duplicate_invoice_numbers(load_issued_invoice_numbers(conn));
  });
}

}  // namespace tolvarek_desktop::services::invoice_numbering
