/*
 * Turns a bank export in CSV into a list of rows, each with a verdict on the session its payment
 * belongs to. Parsing comes first and touches no database: it keeps the cell texts beside the date
 * and amount read from them, an empty date or a negative amount marking a cell that did not read.
 * Matching then takes the rows in file order, stops at the first refusal that applies, and
 * otherwise looks up a tariff by amount and the named patient's sessions of that day. Patients,
 * tariffs and lines already seen are remembered for one scan.
 */
#include "services/imports/transactions/transaction_scan.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <span>
#include <tuple>

#include "database/row_reads.h"
#include "domain/money.h"
#include "domain/text.h"
#include "domain/validation.h"
#include "services/imports/common/date_parsing.h"

namespace tolvarek_desktop::services::transaction_import {

namespace {

namespace text = domain::text;
using tolvarek_types::TransactionCandidateSession;
using tolvarek_types::TransactionScanRow;

// Header names accepted for each column, handed to find_header_index; the amount may stand under
// either of two.
constexpr std::array<std::string_view, 1> kDate{"date"};
constexpr std::array<std::string_view, 1> kType{"type"};
constexpr std::array<std::string_view, 1> kPatient{"patient"};
constexpr std::array<std::string_view, 2> kAmount{"montant", "amount"};

// The whole cell must be the word, in either case: "PAIEMENT" passes, "Paiements" fails on its
// length. Folding A to Z is enough because the word has no accented letter.
bool is_payment_type(std::string_view type) {
  constexpr std::string_view word = "paiement";
  if (type.size() != word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = type[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// Joins the words of the cell with single spaces and folds the case, so "DUPONT   Marie" becomes
// "dupont marie". The result serves both as the key into the patient map and as part of the
// duplicate key. A cell without words gives an empty string, which the scan reports as a missing
// name.
std::string normalized_name(std::string_view cell) {
  std::string joined;
  for (const auto& piece : text::split_whitespace(cell)) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  return text::to_lower(joined);
}

// Removes plain spaces at both ends. The patient keys need it: when one of the two names is empty,
// joining them leaves a space at one end that a name from the file never has.
std::string trim_spaces(std::string s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

// Reads NULL as an empty text, so a patient with one name missing still gets a key.
std::string column_text_or_empty(const db::Statement& st, int col) {
  return st.column_is_null(col) ? std::string() : st.column_text(col);
}

// The live patients by folded name, read once per scan: "last first" and "first last", each
// trimmed and lower-cased in full Unicode, as the file's name is.
std::map<std::string, std::vector<std::int64_t>> live_patients_by_name(db::Connection& conn) {
  std::map<std::string, std::vector<std::int64_t>> by_name;
  auto st = conn.prepare("SELECT id, first_name, last_name FROM patient WHERE deleted_at IS NULL ORDER BY id");
  const auto [id_column, first_column, last_column] = db::column_indexes(st, "id", "first_name", "last_name");
  while (st.step()) {
    const auto id = st.column_int64(id_column);
    const std::string first = column_text_or_empty(st, first_column);
    const std::string last = column_text_or_empty(st, last_column);
    const std::string a = text::to_lower(trim_spaces(last + " " + first));
    const std::string b = text::to_lower(trim_spaces(first + " " + last));
    // Namesakes share a key, and the scan tries each id listed under it.
    by_name[a].push_back(id);
    // When both orders give the same text, as for "martin martin", the id must go in once: a
    // second entry would list the patient's sessions twice and turn a unique match into an
    // ambiguous one.
    if (b != a) by_name[b].push_back(id);
  }
  return by_name;
}

// A minus sign (hyphen or U+2212) before an amount that reads: a refund rather than a payment.
bool is_refund(std::string_view cell) {
  std::string t = text::trim(cell);
  for (const std::string_view minus : {std::string_view("-"), std::string_view("\xE2\x88\x92")}) {
    // What follows the sign must itself read as an amount: "-50,00" is a refund, "-abc" and "--5"
    // are merely unreadable. U+2212 is handled here because parse_amount_cell takes only the
    // hyphen as a minus sign.
    if (t.starts_with(minus)) return parse_amount_cell(std::string_view(t).substr(minus.size())) >= 0;
  }
  return false;
}

// The first text after every text that begins with `prefix`.
std::string prefix_end(std::string prefix) {
  // The prefix must not be empty. A day ending in "09" gives a bound ending in "0:", since ':'
  // follows '9' in ASCII; every start on that day sorts below it, whatever time follows.
  prefix.back() = static_cast<char>(prefix.back() + 1);
  return prefix;
}

}  // namespace

// Builds a cleaned copy, then requires all of it to be one number. "1 234,56 €" becomes "1234.56"
// and reads; "1.234,56" becomes "1.234.56", where reading stops at the second point, and gives
// -1.0.
double parse_amount_cell(std::string_view cell) {
  std::string s;
  const std::string trimmed = text::trim(cell);
  // The no-break and narrow no-break spaces are the thousands separators French banks, office
  // suites and Intl.NumberFormat write; they count as plain spaces.
  constexpr std::array<std::string_view, 3> dropped{"\xE2\x82\xAC", "\xC2\xA0", "\xE2\x80\xAF"};
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    if (trimmed[i] == ' ') continue;
    bool skipped = false;
    for (const auto d : dropped) {
      if (trimmed.compare(i, d.size(), d) == 0) {
        // The loop's own ++i covers the last byte: for the three bytes of the euro sign, i moves
        // by 2 here and by 1 there.
        i += d.size() - 1;
        skipped = true;
        break;
      }
    }
    if (skipped) continue;
    s.push_back(trimmed[i] == ',' ? '.' : trimmed[i]);
  }
  std::string_view v = s;
  bool negative = false;
  // std::from_chars accepts no leading '+', so the sign is taken off by hand.
  if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
    negative = v.front() == '-';
    v.remove_prefix(1);
  }
  // A second sign must be refused here, or "+-5" would read as -5 and escape the negative test
  // below.
  if (v.empty() || v.front() == '+' || v.front() == '-') return -1.0;
  double value = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
  // Text left after the number refuses the cell, as in "12abc"; isfinite refuses the "inf" and
  // "nan" that std::from_chars accepts.
  if (ec != std::errc() || end != v.data() + v.size() || !std::isfinite(value)) return -1.0;
  // "-0,00" passes as zero. Other negative amounts give the same -1.0 as unreadable ones, and the
  // scan goes back to the cell's text to tell them apart.
  if (negative && value != 0.0) return -1.0;
  return std::round(value * 100.0) / 100.0;
}

Checked<std::vector<TransactionCsvRow>> parse_transaction_csv(std::string_view csv_content) {
  std::size_t date_col = 0, type_col = 0, patient_col = 0, amount_col = 0;
  // Fills the column slots that on_record reads, so it has to run before the first record. A
  // column that is not found ends the reading with an error.
  const auto on_header = [&](const imports::HeaderMap& h) -> Checked<void> {
    for (const auto& [slot, aliases] : {std::pair{&date_col, std::span<const std::string_view>(kDate)},
                                        std::pair{&type_col, std::span<const std::string_view>(kType)},
                                        std::pair{&patient_col, std::span<const std::string_view>(kPatient)},
                                        std::pair{&amount_col, std::span<const std::string_view>(kAmount)}}) {
      auto index = find_header_index(h, aliases);
      if (!index) return index.take_error();
      *slot = index.value();
    }
    return {};
  };
  std::vector<TransactionCsvRow> rows;
  const auto on_record = [&](imports::CsvRecord&& record) {
    TransactionCsvRow row;
    row.row_num = record.row_num;
    row.date_text = imports::required_cell(record.cells, date_col);
    row.type_text = imports::required_cell(record.cells, type_col);
    row.patient_name = imports::required_cell(record.cells, patient_col);
    row.amount_text = imports::required_cell(record.cells, amount_col);
    if (!row.date_text.empty()) {
      // A date that does not read leaves row.date empty and the row is kept, so the scan can list
      // it as invalid with its original text.
      if (auto d = parse_bank_date(row.date_text)) row.date = domain::format_date(*d);
    }
    row.amount = parse_amount_cell(row.amount_text);
    rows.push_back(std::move(row));
  };
  if (auto read = imports::for_each_csv_record(csv_content, on_header, on_record); !read) return read.take_error();
  return rows;
}

Checked<std::optional<std::pair<std::int64_t, std::string>>> find_tariff_by_amount(db::Connection& conn,
                                                                                   double amount) {
  try {
    // The half-cent margin absorbs binary rounding and still separates neighbouring cents: 50.00
    // finds 49.998 but not 50.01.
    auto st = conn.prepare(
        "SELECT id, label FROM tariff WHERE is_active = 1 AND is_cancellation = 0 AND ABS(amount - ?1) < 0.005 "
        "ORDER BY is_default DESC, id ASC LIMIT 1");
    st.bind(1, amount);
    // Finding no tariff is a normal answer, not an error; the scan then considers creating one.
    if (!st.step()) return std::optional<std::pair<std::int64_t, std::string>>();
    const auto [id, label] = db::column_indexes(st, "id", "label");
    return std::optional<std::pair<std::int64_t, std::string>>(
        std::pair{st.column_int64(id), column_text_or_empty(st, label)});
  } catch (const db::SqlError& e) {
    return ServiceError::from_sql_error(e);
  }
}

Checked<TransactionScanResult> scan_transaction_rows(db::Connection& conn, const std::vector<TransactionCsvRow>& rows) {
  TransactionScanResult out;
  out.total_rows = rows.size();
  try {
    // Filled at the first row that passes the checks, so a file without such a row never reads the
    // patient table.
    std::optional<std::map<std::string, std::vector<std::int64_t>>> patients;
    // A day's sessions of one patient through the (patient, start) index.
    auto sessions = conn.prepare(
        "SELECT s.id, TRIM(COALESCE(p.first_name, '') || ' ' || COALESCE(p.last_name, '')) AS patient_name, "
        "s.date_start, COALESCE(s.status, '') AS status, COALESCE(s.payment_status, 'unpaid') AS payment_status "
        "FROM session s JOIN patient p ON p.id = s.patient_id "
        "WHERE s.patient_id = ?1 AND p.deleted_at IS NULL AND s.date_start >= ?2 AND s.date_start < ?3 "
        "AND substr(s.date_start, 1, 10) = ?2 ORDER BY s.date_start");
    const auto [session_column, name_column, start_column, status_column, payment_column] =
        db::column_indexes(sessions, "id", "patient_name", "date_start", "status", "payment_status");
    // Keyed by the amount itself, which works because parsing rounds equal cents to the same
    // double. An amount without tariff is remembered too; an error is not.
    std::map<double, std::optional<std::pair<std::int64_t, std::string>>> tariffs;
    const auto tariff_for = [&](double amount) -> Checked<std::optional<std::pair<std::int64_t, std::string>>> {
      if (auto it = tariffs.find(amount); it != tariffs.end()) return it->second;
      auto found = find_tariff_by_amount(conn, amount);
      if (found) tariffs[amount] = found.value();
      return found;
    };

    // The first payment row of each (day, patient, amount): the same line twice is a duplicate.
    std::map<std::tuple<std::string, std::string, std::int64_t>, std::uint64_t> first_of_line;
    for (const auto& row : rows) {
      TransactionScanRow r;
      r.row_num = row.row_num;
      r.date = row.date.empty() ? row.date_text : row.date;
      r.patient_name = row.patient_name;
      // The -1.0 marker must not reach the output as an amount.
      r.amount = row.amount < 0 ? 0 : row.amount;
      if (!is_payment_type(row.type_text)) {
        // Listed, so that no line of the file goes unseen, and never applied.
        r.match_status = "skipped";
        r.reason = "Not a payment: " + row.type_text;
        ++out.skipped_type_rows;
        out.rows.push_back(std::move(r));
        continue;
      }
      // From here each row ends in exactly one of the invalid, unmatched, unique or ambiguous
      // counts, so these add up to payment_rows.
      ++out.payment_rows;
      const auto invalid = [&](std::string reason) {
        r.match_status = "invalid";
        r.reason = std::move(reason);
        ++out.invalid_rows;
      };
      const std::string name = normalized_name(row.patient_name);
      // Rounding is needed before the conversion: 19.99 * 100.0 comes out just under 1999 and
      // would be cut to 1998.
      const auto cents = static_cast<std::int64_t>(std::llround(row.amount * 100.0));
      if (row.date.empty()) {
        r.amount = 0;
        invalid("Invalid date format");
      } else if (row.amount < 0) {
        invalid((is_refund(row.amount_text) ? "Negative amount '" : "Invalid amount '") + row.amount_text +
                (is_refund(row.amount_text) ? "': a refund marks no session paid" : "': expected XX,XX"));
      } else if (name.empty()) {
        // Only rows with a readable date, amount and name are registered. The first row number
        // stays in the map, so a line found in rows 4, 9 and 12 reports row 4 both times.
        invalid("Missing patient name");
      } else if (const auto [first, fresh] = first_of_line.try_emplace({row.date, name, cents}, row.row_num); !fresh) {
        invalid("Duplicate of row " + std::to_string(first->second));
      } else {
        if (!patients) patients = live_patients_by_name(conn);
        auto tariff = tariff_for(row.amount);
        if (!tariff) return tariff.take_error();
        if (tariff.value()) {
          r.tariff_id = tariff.value()->first;
          r.tariff_label = tariff.value()->second;
        }
        r.tariff_will_create = !tariff.value();
        const auto match = patients->find(name);
        // Tested before the patient, so the amount is refused even when the name is unknown. A
        // tariff that already exists is not held to this limit.
        if (r.tariff_will_create && cents > domain::money_limit_minor(domain::Currency::EUR)) {
          // No tariff can be made for it: the import would refuse the tariff the row needs.
          r.tariff_will_create = false;
          char reason[160];
          std::snprintf(reason, sizeof reason, "Amount %.2f EUR is above the largest tariff, %lld EUR", row.amount,
                        static_cast<long long>(domain::money_limit_minor(domain::Currency::EUR) / 100));
          invalid(reason);
        } else if (match == patients->end()) {
          r.match_status = "unmatched";
          r.reason = "Patient not found";
          ++out.unmatched_rows;
        } else {
          const std::string end = prefix_end(row.date);
          for (const auto patient_id : match->second) {
            // The statement still holds the run of the previous patient or row, which must end
            // before new values are bound.
            sessions.reset();
            sessions.bind(1, patient_id).bind(2, std::string_view(row.date)).bind(3, std::string_view(end));
            while (sessions.step()) {
              r.candidate_sessions.push_back(TransactionCandidateSession{
                  sessions.column_int64(session_column), sessions.column_text(name_column),
                  column_text_or_empty(sessions, start_column), sessions.column_text(status_column),
                  sessions.column_text(payment_column)});
            }
          }
          // Candidates of all namesakes are counted together: two patients of one name with a
          // session each that day are ambiguous, while a session for only one of them is unique.
          if (r.candidate_sessions.size() == 1) {
            r.match_status = "unique";
            r.matched_session_id = r.candidate_sessions.front().session_id;
            ++out.unique_matches;
          } else if (r.candidate_sessions.size() > 1) {
            r.match_status = "ambiguous";
            r.reason = "Multiple sessions can match this transaction";
            ++out.ambiguous_matches;
          } else {
            r.match_status = "unmatched";
            r.reason = "No session found for this patient on this date";
            ++out.unmatched_rows;
          }
        }
      }
      // Whichever branch refused the row, it leaves without a tariff.
      if (r.match_status == "invalid") {
        r.tariff_id.reset();
        r.tariff_label.reset();
        r.tariff_will_create = false;
      }
      out.rows.push_back(std::move(r));
    }
  } catch (const db::SqlError& e) {
    return ServiceError::from_sql_error(e);
  }
  return out;
}

Checked<TransactionScanResult> scan_transaction_csv(db::Connection& conn, std::string_view csv_content) {
  auto rows = parse_transaction_csv(csv_content);
  if (!rows) return rows.take_error();
  return scan_transaction_rows(conn, rows.value());
}

}  // namespace tolvarek_desktop::services::transaction_import
