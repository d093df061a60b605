// The CSV import commands: the Doctolib appointment export (scan, import, merge audit) and the
// bank-transaction export (scan, import). The scans and the bank import answer plain texts.
// Logged under "doctolib_import", counts and request ids only: no cell of a file.
#include <cstdint>
#include <string>

#include "commands/handler.h"
#include "commands/modules.h"
#include "logging/log.h"
#include "services/imports/entry.h"
#include "types/doctolib_import.h"
#include "types/transaction_import.h"

namespace tolvarek_desktop::commands {

namespace {

namespace doctolib = services::doctolib_import;
namespace transactions = services::transaction_import;
using logging::Level;
using tolvarek_types::DoctolibImportInput;
using tolvarek_types::DoctolibScanInput;
using tolvarek_types::TransactionImportInput;
using tolvarek_types::TransactionScanInput;

// The handlers here are thin: each reads its one argument, calls its service inside
// on_unlocked_vault and encodes the answer, so the work on CSV text and rows is left to the
// services. The argument comes first, so a malformed one is refused before the vault is asked for.
// Only the two Doctolib CSV handlers write log lines of their own.
constexpr const char* kTarget = "doctolib_import";

CommandReply doctolib_scan_csv(CommandContext& ctx) {
  const auto input = ctx.args.required<DoctolibScanInput>("input");
  // A scan's one line, "scan error", carries no request id; a success writes none.
  const RequestLog log = RequestLog::without_id(kTarget, "scan");
  return encode(on_unlocked_vault(ctx, [&](const db::Database& db) {
    auto scan = doctolib::doctolib_scan_csv(db, input.csv_content);
    // Logged inside the lambda, so a refusal that comes before the lambda runs writes no line. The
    // error is still returned afterwards, because logging does not consume it.
    if (!scan) log.event(Level::Error, " error", {{"error", scan.error()}});
    return scan;
  }));
}

CommandReply doctolib_import_csv(CommandContext& ctx) {
  // Not const, because the CSV text is moved out below; on a const input std::move would silently
  // copy the whole file.
  auto input = ctx.args.required<DoctolibImportInput>("input");
  const RequestLog log = request_log(ctx, kTarget, "doctolib_import_csv");
  auto result = on_unlocked_vault(ctx, [&](const db::Database& db) {
    // Filled by position: the values must follow the declaration order of DoctolibImportOptions,
    // and swapped neighbours of the same type would still compile.
    doctolib::DoctolibImportOptions options{input.upcoming_status_action, log.request_id(),
                                            input.honored_tariff_id,      input.no_show_tariff_id,
                                            input.cancelled_tariff_id,    input.mark_honored_as_paid};
    // Only csv_content is moved out of input, so input.resolutions is still intact whichever
    // argument is evaluated first.
    return doctolib::doctolib_import_csv(db, std::move(input.csv_content), std::move(options),
                                         doctolib::build_resolution_table(input.resolutions));
  });
  // Rows in error are counted in a successful result: an import can log inserted_rows 40 and
  // error_rows 2 and still answer as a success.
  log_outcome(log, result, Level::Info,
              [](const auto& done) -> logging::Fields {
                return {{"inserted_rows", done.inserted_rows}, {"error_rows", done.error_rows}};
              },
              {services::ServiceError::Kind::Unauthorized});
  return encode(result);
}

CommandReply list_patient_merge_events(CommandContext& ctx) {
  const auto patient_id = ctx.args.required<std::int64_t>("patientId");
  return encode(on_unlocked_vault(
      ctx, [&](const db::Database& db) { return doctolib::list_patient_merge_events(db, patient_id); }));
}

CommandReply transaction_scan_csv(CommandContext& ctx) {
  const auto input = ctx.args.required<TransactionScanInput>("input");
  return encode(on_unlocked_vault(
      ctx, [&](const db::Database& db) { return transactions::transaction_scan_csv(db, input.csv_content); }));
}

CommandReply transaction_import_csv(CommandContext& ctx) {
  // Left non-const so the whole input can be moved into the service; nothing may read it after
  // that.
  auto input = ctx.args.required<TransactionImportInput>("input");
  return encode(on_unlocked_vault(
      ctx, [&](const db::Database& db) { return transactions::transaction_import_csv(db, std::move(input)); }));
}

}  // namespace

void register_import_commands(CommandRegistry& registry) {
  registry.add("doctolib_scan_csv", doctolib_scan_csv);
  registry.add("doctolib_import_csv", doctolib_import_csv);
  registry.add("list_patient_merge_events", list_patient_merge_events);
  registry.add("transaction_scan_csv", transaction_scan_csv);
  registry.add("transaction_import_csv", transaction_import_csv);
}

}  // namespace tolvarek_desktop::commands
