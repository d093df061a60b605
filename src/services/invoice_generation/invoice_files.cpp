/*
 * Issues invoice numbers and decides where the files that bear them go. A caller gets a number
 * from resolve_invoice_number or predict_invoice_numbers, prints it, and hands it to issue_invoice
 * as `rendered`, which commits only if the database gives that same number. Folders are a base
 * plus year and month, created on demand, and a file stays under its staged name until
 * publish_staged_invoice renames it. No state is held between calls: everything lives in the
 * session row, the numbering tables and the file system.
 */
#include "services/invoice_generation/invoice_files.h"

#include <cstdio>
#include <ctime>
#include <system_error>

#include "database/row_reads.h"
#include "database/transaction.h"
#include "domain/money.h"
#include "domain/rfc3339.h"
#include "domain/text.h"
#include "runtime/private_dir.h"
#include "services/held_session.h"
#include "services/invoice_numbering/entry.h"
#include "services/sessions/entry.h"

namespace tolvarek_desktop::services::invoice_generation {

namespace {

// Rounds down to the whole second before widening to nanoseconds, so 12:00:00.9 is written as
// 12:00:00 with no fraction to format.
std::string utc_rfc3339(std::chrono::system_clock::time_point now) {
  return domain::format_rfc3339_utc(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::floor<std::chrono::seconds>(now)));
}

// Empty text is not a number here. The comparison is plain ASCII, so the locale has no say.
bool digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return !s.empty();
}

// Checks nothing itself: callers pass two or four characters already known to be digits, so the
// result is at most 9999 and cannot overflow.
int num(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

bool valid_day(int y, unsigned m, unsigned d) {
  return domain::is_valid_date(domain::CivilDate{y, static_cast<int>(m), static_cast<int>(d)});
}

// gmtime_r fills the caller's own struct, where gmtime would return a static buffer shared between
// threads.
std::tm utc_tm(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

// Pads the month to two digits, so March 2026 gives base/2026/03 and the folders sort in calendar
// order.
Checked<fs::path> month_folder(const fs::path& base, int year, unsigned month) {
  char mm[8];
  std::snprintf(mm, sizeof mm, "%02u", month);
  fs::path dir = base / std::to_string(year) / mm;
  // The folders made here are the owner's only; a folder the practitioner chose keeps its mode.
  try {
    runtime::create_private_directories(dir);
  } catch (const std::system_error& e) {
    return ServiceError::from_io_error(e.code().message());
  }
  return dir;
}

}  // namespace

// The length test comes first because the fixed indexes and substr calls after it rely on it. Text
// that has the right shape but an impossible value, such as month 13 or hour 24, falls through to
// the RFC 3339 attempt.
std::optional<CivilDay> session_civil_day(std::string_view s) {
  // 2026-03-05T14h30
  if (s.size() == 16 && s[4] == '-' && s[7] == '-' && s[10] == 'T' && s[13] == 'h' && digits(s.substr(0, 4)) &&
      digits(s.substr(5, 2)) && digits(s.substr(8, 2)) && digits(s.substr(11, 2)) && digits(s.substr(14, 2))) {
    const int y = num(s.substr(0, 4));
    const auto m = static_cast<unsigned>(num(s.substr(5, 2)));
    const auto d = static_cast<unsigned>(num(s.substr(8, 2)));
    if (valid_day(y, m, d) && num(s.substr(11, 2)) < 24 && num(s.substr(14, 2)) < 60) return CivilDay{y, m, d};
  }
  // parse_rfc3339 only vouches for the text; its instant is not used. Thus
  // 2026-03-01T00:30:00+02:00 gives 1 March, although in UTC it is still 28 February.
  if (s.size() >= 10 && domain::parse_rfc3339(s)) {
    // The date as written: the wall clock of the timestamp's own offset.
    return CivilDay{num(s.substr(0, 4)), static_cast<unsigned>(num(s.substr(5, 2))),
                    static_cast<unsigned>(num(s.substr(8, 2)))};
  }
  return std::nullopt;
}

// Two separate rules, chosen by whether a number is stored: a numbered session is refused only
// once transmitted, an unnumbered one only when it is not billable. issue_invoice calls this
// inside its transaction and load_invoice_line calls it earlier, so both give the same refusals.
Checked<void> check_invoice_issuable(db::Connection& conn, std::int64_t session_id, const domain::Clock& clock) {
  const std::string amount = session_amount_minor_sql();
  auto stmt =
      conn.prepare("SELECT COALESCE(s.status, '') AS status, COALESCE(s.date_start, '') AS date_start, " + amount +
                   " AS amount_minor,\n"
                   "       TRIM(COALESCE(s.invoice_number, '')) AS invoice_number,\n"
                   "       COALESCE(s.billing_status, '') = 'paid' OR COALESCE(s.email_status, '') = 'sent'\n"
                   "         OR s.portal_invoice_uploaded_at IS NOT NULL OR s.email_attempt_started_at IS NOT NULL\n"
                   "         AS transmitted\n"
                   "  FROM session s LEFT JOIN tariff t ON t.id = s.tariff_id\n"
                   "  WHERE s.id = ?1");
  stmt.bind(1, session_id);
  if (!stmt.step()) return ServiceError::not_found_resource("session", session_id);
  const auto [status_column, start_column, amount_column, number_column, transmitted_column] =
      db::column_indexes(stmt, "status", "date_start", "amount_minor", "invoice_number", "transmitted");
  const std::string status = stmt.column_text(status_column);
  const std::string date_start = stmt.column_text(start_column);
  const std::int64_t amount_minor = stmt.column_int64(amount_column);
  // Already trimmed by the query, so a number made of spaces counts as none, as it does in
  // issue_invoice and resolve_invoice_number.
  const std::string number = stmt.column_text(number_column);
  const bool transmitted = stmt.column_int64(transmitted_column) != 0;
  if (!number.empty()) {
    // What the patient received is the invoice: it is never written again.
    if (transmitted) {
      return ServiceError::validation("La facture " + number +
                                      " a déjà été transmise au patient : elle ne peut plus être régénérée.");
    }
    // A numbered invoice that was not transmitted may be written again, whatever its start or
    // amount is now: its number is already taken, so billability is not asked again.
    return {};
  }
  const auto verdict = sessions::session_billability({status, date_start, amount_minor}, clock);
  if (auto refusal = sessions::billability_refusal(verdict, date_start)) return ServiceError::validation(*refusal);
  return {};
}

// The LEFT JOIN keeps the row of a session without a tariff, so an empty result means that the
// session itself does not exist.
Checked<double> read_invoice_amount(db::Connection& conn, std::int64_t session_id) {
  const std::string amount(kSessionAmountSql);
  auto stmt =
      conn.prepare("SELECT " + amount + " FROM session s LEFT JOIN tariff t ON t.id = s.tariff_id WHERE s.id = ?1");
  stmt.bind(1, session_id);
  if (!stmt.step()) return ServiceError(ServiceError::Kind::NotFound, "Resource not found");
  return stmt.column_double(0);
}

// Every return before the commit leaves the transaction to roll back, which also gives back a
// number allocated in it. A refusal or a drift therefore leaves no gap in the sequence.
Checked<std::string> issue_invoice(db::Connection& conn, std::int64_t session_id, std::string_view rendered,
                                   std::string_view prefix, double billed_amount, std::string_view location,
                                   const domain::Clock& clock) {
  const auto now = clock.now();
  const auto when = invoice_numbering::utc_month(clock);
  // Immediate mode takes the write lock before the first read. With a lock taken later, two
  // writers could both read the same last number.
  db::Transaction tx(conn, db::Transaction::Mode::Immediate);
  // Asked again under the lock, since the session may have been sent or changed after the caller's
  // first check.
  if (auto allowed = check_invoice_issuable(conn, session_id, clock); !allowed) return allowed.error();
  std::optional<std::string> stored;
  std::string currency = "EUR";
  {
    auto stmt = conn.prepare("SELECT invoice_number, currency FROM session WHERE id = ?1");
    stmt.bind(1, session_id);
    if (stmt.step()) {
      const auto [number, currency_column] = db::column_indexes(stmt, "invoice_number", "currency");
      if (!stmt.column_is_null(number)) stored = stmt.column_text(number);
      if (!stmt.column_is_null(currency_column)) currency = stmt.column_text(currency_column);
    }
  }
  std::string issued;
  if (stored && !domain::text::trim(*stored).empty()) {
    // Kept exactly as stored, spaces included. resolve_invoice_number returns it untrimmed too, so
    // the comparison with `rendered` holds.
    issued = *stored;
  } else {
    auto allocated = invoice_numbering::allocate_invoice_number(conn, prefix, when.year, when.month);
    if (!allocated) return allocated.error();
    issued = allocated.value();
  }
  // The number printed must be the number recorded, for a kept number as for a new one.
  if (issued != rendered) {
    // For example, the document was printed with number 12, another run issued 12 in the meantime,
    // and the allocation gives 13: nothing is saved and 13 stays free.
    return ServiceError::validation_field(
        "invoice_number", "sequence drift: rendered " + std::string(rendered) + " but allocated " + issued);
  }
  // An unknown currency code falls back to EUR for this conversion only; the session's currency
  // column is not touched.
  auto code = domain::Currency::from_code(currency);
  const std::int64_t minor =
      domain::minor_units_from_decimal(billed_amount, code ? code.value() : domain::Currency(domain::Currency::EUR));
  // SQL evaluates every right-hand side against the row as it was before the update, so the CASE
  // still sees the old billed_amount although the same statement sets it. A session that already
  // had a billed amount keeps both of its amount columns, and `billed_amount` fills them only when
  // it was NULL.
  auto update = conn.prepare(
      "UPDATE session SET invoice_number = ?1, billing_status = 'invoiced', "
      "billed_amount_minor = CASE WHEN billed_amount IS NULL THEN ?6 ELSE billed_amount_minor END, "
      "billed_amount = COALESCE(billed_amount, ?2), invoice_file_path = ?3, updated_at = ?4 WHERE id = ?5");
  update.bind(1, std::string_view(issued)).bind(2, billed_amount).bind(3, location);
  const std::string ts = utc_rfc3339(now);
  update.bind(4, std::string_view(ts)).bind(5, session_id).bind(6, minor);
  update.step();
  if (conn.changes() == 0) return ServiceError::not_found_resource("session", session_id);
  tx.commit();
  return issued;
}

Checked<std::string> persist_saved_invoice(db::Connection& conn, std::int64_t session_id, std::string_view rendered,
                                           std::string_view prefix, std::string_view location,
                                           const domain::Clock& clock) {
  // Read before the transaction opens. If a billed amount is stored in between, the COALESCE in
  // issue_invoice keeps that one.
  auto amount = read_invoice_amount(conn, session_id);
  if (!amount) return amount.error();
  return issue_invoice(conn, session_id, rendered, prefix, amount.value(), location, clock);
}

// The result is only a forecast when no number is stored: nothing is reserved, and two unnumbered
// sessions asked in a row get the same number. issue_invoice settles it later.
Checked<std::string> resolve_invoice_number(db::Connection& conn, const std::optional<std::string>& existing,
                                            std::string_view prefix, const domain::Clock& clock) {
  if (existing && !domain::text::trim(*existing).empty()) return *existing;
  const auto when = invoice_numbering::utc_month(clock);
  return invoice_numbering::peek_invoice_number(conn, prefix, when.year, when.month);
}

// The result has one entry per element of `existing`, in the same order, so callers can match them
// by index. If the next free number is 7, two unnumbered sessions get 7 and 8 in a final run, but
// 7 and 7 in a preview.
std::vector<Checked<std::string>> predict_invoice_numbers(db::Connection& conn,
                                                          const std::vector<std::optional<std::string>>& existing,
                                                          std::string_view prefix, bool final,
                                                          const domain::Clock& clock) {
  std::vector<Checked<std::string>> out;
  if (!final) {
    for (const auto& stored : existing) out.push_back(resolve_invoice_number(conn, stored, prefix, clock));
    return out;
  }
  const auto when = invoice_numbering::utc_month(clock);
  // Never committed: the transaction rolls back when it ends.
  const db::Transaction trial(conn, db::Transaction::Mode::Immediate);
  // Each allocation sees the ones made before it in this transaction, which is what makes the
  // numbers advance. A failure becomes that session's entry and the loop goes on.
  for (const auto& stored : existing) {
    if (stored && !domain::text::trim(*stored).empty()) {
      out.push_back(*stored);
    } else {
      out.push_back(invoice_numbering::allocate_invoice_number(conn, prefix, when.year, when.month));
    }
  }
  return out;
}

Checked<fs::path> final_base(const runtime::AppHandle& app, const std::optional<std::string>& output_dir) {
  if (output_dir && !domain::text::trim(*output_dir).empty()) return fs::path(*output_dir);
  auto home = app.home_dir();
  if (!home) return ServiceError::from_io_error("home directory not found");
  return fs::path(*home) / "invoices";
}

Checked<fs::path> private_temp_dir(const runtime::AppHandle& app) {
  auto dir = runtime::prepare_private_dir(app.temp_dir(), "tolvarek");
  if (!dir) return ServiceError::from_io_error("cannot prepare a private temporary folder");
  return *dir;
}

// Only the private folder exists after this call; "invoice-preview" itself is made by month_folder
// together with the year and month.
Checked<fs::path> preview_base(const runtime::AppHandle& app) {
  auto dir = private_temp_dir(app);
  if (!dir) return dir.error();
  return dir.value() / "invoice-preview";
}

Checked<fs::path> resolve_output_dir(const runtime::AppHandle& app, bool final,
                                     std::chrono::system_clock::time_point now,
                                     const std::optional<std::string>& output_dir) {
  auto base = final ? final_base(app, output_dir) : preview_base(app);
  if (!base) return base.error();
  const std::tm tm = utc_tm(now);
  // std::tm counts years from 1900 and months from 0, so March 2026 arrives as 126 and 2.
  return month_folder(base.value(), tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1));
}

Checked<fs::path> resolve_output_dir_for_line(const runtime::AppHandle& app, bool final,
                                              std::chrono::system_clock::time_point now, std::string_view date_start,
                                              const std::optional<std::string>& output_dir) {
  auto base = final ? final_base(app, output_dir) : preview_base(app);
  if (!base) return base.error();
  // Filed by the session's date and not by the day of the run: a session of 31 January invoiced in
  // February goes to the January folder.
  if (auto day = session_civil_day(date_start)) return month_folder(base.value(), day->year, day->month);
  const std::tm tm = utc_tm(now);
  return month_folder(base.value(), tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1));
}

std::string parse_date_for_filename(std::string_view date_start) {
  if (auto day = session_civil_day(date_start)) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02u%02u", day->year, day->month, day->day);
    return buf;
  }
  // Text without a readable date still gives a usable name part: "5/3/2026" becomes "532026", and
  // text without digits becomes an empty string.
  std::string out;
  for (char c : date_start) {
    if (c >= '0' && c <= '9' && out.size() < 8) out += c;
  }
  return out;
}

std::string file_safe_number(std::string_view number) {
  std::string out(number);
  for (char& c : out) {
    // Without the cast, a signed char would make the bytes of accented UTF-8 letters negative,
    // hence below 0x20, and they would be replaced.
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) c = '-';
  }
  return out;
}

// Number 2026/007 for a session on 5 March 2026 gives "fact_2026-007_20260305"; the extension is
// left to the caller.
std::string invoice_base_filename(std::string_view number, std::string_view date_start) {
  return "fact_" + file_safe_number(number) + "_" + parse_date_for_filename(date_start);
}

// Precise to the second, so two copies made within the same second get the same suffix.
std::string copy_timestamp(std::chrono::system_clock::time_point now) {
  const std::tm tm = utc_tm(now);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
  return buf;
}

fs::path staged_invoice_path(const fs::path& final_path) {
  fs::path staged = final_path;
  // += appends to the file name itself, where / would add a path component: "a.pdf" becomes
  // "a.pdf.part" in the same folder, which keeps the later rename on one file system.
  staged += std::string(kStagedSuffix);
  return staged;
}

// To be called once issue_invoice has committed. If the rename fails, the staged file stays where
// it is and the error is returned.
Checked<void> publish_staged_invoice(const fs::path& final_path) {
  std::error_code ec;
  fs::rename(staged_invoice_path(final_path), final_path, ec);
  if (ec) return ServiceError::from_io_error(ec.message());
  return {};
}

// Compares whole path components, so /home/anna is not taken to lie under /home/ann. Without a
// known home folder the path is stored as it is.
std::string to_home_relative_path(const runtime::AppHandle& app, const fs::path& path) {
  auto home = app.home_dir();
  if (!home) return path.string();
  const fs::path h(*home);
  auto pit = path.begin();
  bool under = true;
  for (auto hit = h.begin(); hit != h.end(); ++hit) {
    if (hit->empty()) continue;  // a trailing separator
    if (pit == path.end() || *pit != *hit) {
      under = false;
      break;
    }
    ++pit;
  }
  // A path equal to the home folder has nothing left after it and is returned in full, not as
  // empty text.
  if (under && pit != path.end()) {
    fs::path rest;
    for (; pit != path.end(); ++pit) rest /= *pit;
    return rest.generic_string();
  }
  std::string home_text = *home;
  while (!home_text.empty() && home_text.back() == '/') home_text.pop_back();
  home_text += '/';
  const std::string text = path.string();
  if (text.starts_with(home_text)) return text.substr(home_text.size());
  return text;
}

// Relative text is joined to the current home folder, so stored locations still resolve after the
// home folder has moved along with its files.
Checked<fs::path> resolve_invoice_absolute_path(const runtime::AppHandle& app, std::string_view stored) {
  const std::string trimmed = domain::text::trim(stored);
  fs::path p(trimmed);
  if (p.is_absolute()) return p;
  auto home = app.home_dir();
  if (!home) return ServiceError::io_op("resolve_invoice_absolute_path", "home directory not found");
  return fs::path(*home) / p;
}

// weakly_canonical also accepts a path whose last parts do not exist yet. Any error counts as not
// inside, and `base` itself counts as inside. For base /a/b, the path /a/b/../c resolves to /a/c
// and is refused.
bool path_is_under(const fs::path& path, const fs::path& base) {
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(path, ec);
  if (ec) return false;
  const fs::path b = fs::weakly_canonical(base, ec);
  if (ec) return false;
  auto pit = p.begin();
  for (auto bit = b.begin(); bit != b.end(); ++bit) {
    // A trailing separator shows up as an empty last component, which must not be compared.
    if (bit->empty()) continue;
    if (pit == p.end() || *pit != *bit) return false;
    ++pit;
  }
  return true;
}

}  // namespace tolvarek_desktop::services::invoice_generation
