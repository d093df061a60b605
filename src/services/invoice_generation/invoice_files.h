#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "domain/local_time.h"
#include "runtime/app_handle.h"
#include "services/invoice_generation/invoice_path.h"
#include "services/service_error.h"

// What every invoice road shares: issuing a session's number in one transaction, where invoice
// files go (a base, a year folder and a month folder), their names, and how a file's location is
// stored (relative to the home folder when it lies under it).
namespace tolvarek_desktop::services::invoice_generation {

namespace fs = std::filesystem;

// In one immediate transaction: keep the session's stored number or allocate the next one of the
// current UTC period; either must equal `rendered` (the number printed), else the drift error and
// nothing changes. Then the number, status invoiced, billed amount (kept when set, in decimal and
// minor units), location and update time.
Checked<std::string> issue_invoice(db::Connection& conn, std::int64_t session_id, std::string_view rendered,
                                   std::string_view prefix, double billed_amount, std::string_view location,
                                   const domain::Clock& clock = domain::system_clock());
// Refuses, in French, what numbering must never see: a session without a number whose start is
// still ahead or with nothing to bill, and a session whose invoice was transmitted to the patient
// (e-mailed, deposited, or a send that may have reached the server), which is frozen. A session
// that is not found is NotFound "session not found: {}".
Checked<void> check_invoice_issuable(db::Connection& conn, std::int64_t session_id,
                                     const domain::Clock& clock = domain::system_clock());

// The amount to bill: billed, else the session's tariff amount, else the tariff's, else 0.
Checked<double> read_invoice_amount(db::Connection& conn, std::int64_t session_id);
// read_invoice_amount, then issue_invoice.
Checked<std::string> persist_saved_invoice(db::Connection& conn, std::int64_t session_id, std::string_view rendered,
                                           std::string_view prefix, std::string_view location,
                                           const domain::Clock& clock = domain::system_clock());
// The stored number when it is not blank, else the next one peeked (not consumed).
Checked<std::string> resolve_invoice_number(db::Connection& conn, const std::optional<std::string>& existing,
                                            std::string_view prefix,
                                            const domain::Clock& clock = domain::system_clock());

// The number each session of a run gets, in order, as issuing them one after the other would give
// them: the stored number when it is not blank, else, for a final run, the next ones of the
// current UTC period in turn (allocated in a transaction that is rolled back: nothing is
// written), and for a preview the next one peeked for each. A number that cannot be allocated is
// that session's error.
std::vector<Checked<std::string>> predict_invoice_numbers(db::Connection& conn,
                                                          const std::vector<std::optional<std::string>>& existing,
                                                          std::string_view prefix, bool final,
                                                          const domain::Clock& clock = domain::system_clock());

// The base of final documents: the setting when it is not blank (untrimmed), else ~/invoices.
Checked<fs::path> final_base(const runtime::AppHandle& app, const std::optional<std::string>& output_dir);
// The base of previews: "invoice-preview" inside the private per-user temporary folder.
Checked<fs::path> preview_base(const runtime::AppHandle& app);
// The private per-user folder `tolvarek-<uid>` under the system temporary folder (0700, ours).
Checked<fs::path> private_temp_dir(const runtime::AppHandle& app);

// base/YYYY/MM for the current UTC month, created.
Checked<fs::path> resolve_output_dir(const runtime::AppHandle& app, bool final,
                                     std::chrono::system_clock::time_point now,
                                     const std::optional<std::string>& output_dir);
// base/YYYY/MM for the session's month (its own wall clock), else the current UTC month; created.
Checked<fs::path> resolve_output_dir_for_line(const runtime::AppHandle& app, bool final,
                                              std::chrono::system_clock::time_point now, std::string_view date_start,
                                              const std::optional<std::string>& output_dir);

// YYYYMMDD of the session's date, else at most the first eight digits of the text.
std::string parse_date_for_filename(std::string_view date_start);
// The number as it may stand in a file name: "/", "\" and control characters become "-".
std::string file_safe_number(std::string_view number);
// "fact_" + file-safe number + "_" + YYYYMMDD.
std::string invoice_base_filename(std::string_view number, std::string_view date_start);
// YYYYMMDD_HHMMSS in UTC, the suffix of a copy written beside a file that cannot be replaced.
std::string copy_timestamp(std::chrono::system_clock::time_point now);

// A final invoice lies under this name ("<file>.part") until its number is committed, then takes its
// own: a run that dies in between leaves no file that bears a number nobody was issued.
fs::path staged_invoice_path(const fs::path& final_path);
inline constexpr std::string_view kStagedSuffix = ".part";
// The staged file moved to `final_path` (replacing a previous document of the same invoice).
Checked<void> publish_staged_invoice(const fs::path& final_path);

// The text stored in `invoice_file_path`.
std::string to_home_relative_path(const runtime::AppHandle& app, const fs::path& path);
// Its way back: resolve_invoice_absolute_path (invoice_path.h).

// True when `path` (links and ".." resolved) lies inside `base` (resolved the same way).
bool path_is_under(const fs::path& path, const fs::path& base);

// A date's year, month and day.
struct CivilDay {
  int year = 0;
  unsigned month = 0;
  unsigned day = 0;
};
// "%Y-%m-%dT%Hh%M" (the stored session form), else RFC 3339 in its own offset.
std::optional<CivilDay> session_civil_day(std::string_view date_start);

}  // namespace tolvarek_desktop::services::invoice_generation
