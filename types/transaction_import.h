/*
 * Carries the data of a bank-file import done in two calls. The scan takes the CSV text and
 * replies with one entry per data row, its match status and the sessions it might pay. The user
 * settles ambiguous rows, and the import takes the CSV text again with those choices and replies
 * with counts and row errors. The records hold no handle to an earlier scan, so the row number is
 * what links a choice to its row. Each struct has a `Record` specialization that pairs text keys
 * with its members.
 */
#pragma once

// Records of the two steps of the bank-transaction import, which marks matching sessions paid.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "types/record.h"

namespace tolvarek_types {

// The argument `input` of transaction_scan_csv.
struct TransactionScanInput {
  // The content of the file itself, not a path or a name.
  std::string csv_content;
};
template <>
struct Record<TransactionScanInput> {
  static constexpr std::string_view name = "TransactionScanInput";
  // Still a tuple although it has a single entry, so `fields` has the same form as in the larger
  // records.
  static constexpr auto fields = std::tuple{json::field("csv_content", &TransactionScanInput::csv_content)};
};

// A session of the named patient on the row's date.
struct TransactionCandidateSession {
  // The value that a `TransactionResolutionInput` sends back when this candidate is chosen.
  std::int64_t session_id = 0;
  std::string patient_display_name;
  std::string date_start;
  // Two separate states: `status` concerns the session itself and `payment_status` its payment,
  // which is the side the import changes.
  std::string status;
  std::string payment_status;
};
template <>
struct Record<TransactionCandidateSession> {
  static constexpr std::string_view name = "TransactionCandidateSession";
  static constexpr auto fields =
      std::tuple{json::field("session_id", &TransactionCandidateSession::session_id),
                 json::field("patient_display_name", &TransactionCandidateSession::patient_display_name),
                 json::field("date_start", &TransactionCandidateSession::date_start),
                 json::field("status", &TransactionCandidateSession::status),
                 json::field("payment_status", &TransactionCandidateSession::payment_status)};
};

// One data row of the bank export; a row of another type than a payment is "skipped".
struct TransactionScanRow {
  // Must be sent back unchanged in a resolution. It refers to a position in one particular CSV
  // text, so numbers from the scan of one file mean nothing for another.
  std::uint64_t row_num = 0;  // the key of a resolution
  std::string date;
  std::string patient_name;
  double amount = 0.0;
  // Decides how the members below are read. An "ambiguous" row needs a choice among
  // `candidate_sessions`, while a "unique" one needs none and has a null `reason`.
  std::string match_status;           // "unique", "ambiguous", "unmatched", "invalid" or "skipped"
  std::optional<std::string> reason;  // null for a unique match
  std::vector<TransactionCandidateSession> candidate_sessions;
  // Null when no single session was settled on, so test it before use; 0 is not the marker for
  // that.
  std::optional<std::int64_t> matched_session_id;
  std::optional<std::int64_t> tariff_id;  // a tariff whose amount equals the payment
  std::optional<std::string> tariff_label;
  // Announces a tariff that the import would create for this payment. The user's answer goes back
  // in `create_tariffs` of `TransactionImportInput`, once for the whole file and not per row.
  bool tariff_will_create = false;
};
template <>
struct Record<TransactionScanRow> {
  static constexpr std::string_view name = "TransactionScanRow";
  // `candidate_sessions` holds records, so each of its elements is described in turn by
  // `Record<TransactionCandidateSession>`.
  static constexpr auto fields = std::tuple{json::field("row_num", &TransactionScanRow::row_num),
                                            json::field("date", &TransactionScanRow::date),
                                            json::field("patient_name", &TransactionScanRow::patient_name),
                                            json::field("amount", &TransactionScanRow::amount),
                                            json::field("match_status", &TransactionScanRow::match_status),
                                            json::field("reason", &TransactionScanRow::reason),
                                            json::field("candidate_sessions", &TransactionScanRow::candidate_sessions),
                                            json::field("matched_session_id", &TransactionScanRow::matched_session_id),
                                            json::field("tariff_id", &TransactionScanRow::tariff_id),
                                            json::field("tariff_label", &TransactionScanRow::tariff_label),
                                            json::field("tariff_will_create", &TransactionScanRow::tariff_will_create)};
};

// The reply of transaction_scan_csv.
struct TransactionScanOutput {
  // The counters are plain stored numbers beside `rows`; nothing here keeps them in step when the
  // vector is changed.
  std::uint64_t total_rows = 0;
  std::uint64_t payment_rows = 0;
  // Rows of another type than a payment. They are kept apart from `invalid_rows`, so a file with
  // many transfers or fees does not look like a faulty one.
  std::uint64_t skipped_type_rows = 0;
  std::uint64_t invalid_rows = 0;
  std::uint64_t unique_matches = 0;
  std::uint64_t ambiguous_matches = 0;
  std::uint64_t unmatched_rows = 0;
  // Keep the order when passing the rows on: it lets a reader follow them beside the bank's own
  // file.
  std::vector<TransactionScanRow> rows;  // file order
};
template <>
struct Record<TransactionScanOutput> {
  static constexpr std::string_view name = "TransactionScanOutput";
  static constexpr auto fields = std::tuple{json::field("total_rows", &TransactionScanOutput::total_rows),
                                            json::field("payment_rows", &TransactionScanOutput::payment_rows),
                                            json::field("skipped_type_rows", &TransactionScanOutput::skipped_type_rows),
                                            json::field("invalid_rows", &TransactionScanOutput::invalid_rows),
                                            json::field("unique_matches", &TransactionScanOutput::unique_matches),
                                            json::field("ambiguous_matches", &TransactionScanOutput::ambiguous_matches),
                                            json::field("unmatched_rows", &TransactionScanOutput::unmatched_rows),
                                            json::field("rows", &TransactionScanOutput::rows)};
};

// The session chosen for an ambiguous row.
struct TransactionResolutionInput {
  // Equal to the `row_num` of the scanned row. The struct does not enforce that the session is one
  // of that row's candidates, nor that a row is named once.
  std::uint64_t row_num = 0;
  std::int64_t session_id = 0;
};
template <>
struct Record<TransactionResolutionInput> {
  static constexpr std::string_view name = "TransactionResolutionInput";
  static constexpr auto fields = std::tuple{json::field("row_num", &TransactionResolutionInput::row_num),
                                            json::field("session_id", &TransactionResolutionInput::session_id)};
};

// The argument `input` of transaction_import_csv.
struct TransactionImportInput {
  // The full text again, since the import input has no reference to the scan. It has to be the
  // text that was scanned, or the row numbers in `resolutions` point to other rows.
  std::string csv_content;
  // Can be empty, for example when the scan found no ambiguous row.
  std::vector<TransactionResolutionInput> resolutions;
  // False when the practitioner declined the tariffs the scan would create; absent means true.
  std::optional<bool> create_tariffs;
};
template <>
struct Record<TransactionImportInput> {
  static constexpr std::string_view name = "TransactionImportInput";
  // `create_tariffs` has three states. Testing the optional itself only tells whether a value is
  // present, so an explicit false would pass as true; read it with `value_or(true)` to get the
  // documented default.
  static constexpr auto fields = std::tuple{json::field("csv_content", &TransactionImportInput::csv_content),
                                            json::field("resolutions", &TransactionImportInput::resolutions),
                                            json::field("create_tariffs", &TransactionImportInput::create_tariffs)};
};

// A payment row that failed.
struct TransactionImportRowError {
  // Same numbering as in the scan, so an error can be shown beside its row.
  std::uint64_t row_num = 0;
  std::string reason;
  // Optional here although plain members in `TransactionScanRow`: an error can be reported with
  // its row number and reason even when the patient, date or amount is not available. A null
  // amount is therefore not a payment of 0.0.
  std::optional<std::string> patient_name;
  std::optional<std::string> date;
  std::optional<double> amount;
};
template <>
struct Record<TransactionImportRowError> {
  static constexpr std::string_view name = "TransactionImportRowError";
  static constexpr auto fields = std::tuple{json::field("row_num", &TransactionImportRowError::row_num),
                                            json::field("reason", &TransactionImportRowError::reason),
                                            json::field("patient_name", &TransactionImportRowError::patient_name),
                                            json::field("date", &TransactionImportRowError::date),
                                            json::field("amount", &TransactionImportRowError::amount)};
};

// The reply of transaction_import_csv.
struct TransactionImportOutput {
  // The import replies with totals and errors, not with a list of rows, so the detail of the rows
  // that succeeded is not in this record.
  std::uint64_t processed_rows = 0;
  std::uint64_t updated_sessions = 0;
  std::uint64_t unmatched_rows = 0;
  // An ambiguous row without a choice is counted here and is a different outcome from
  // `error_rows`.
  std::uint64_t ambiguous_rows = 0;  // left without a resolution
  std::uint64_t error_rows = 0;
  std::uint64_t created_tariffs = 0;
  // Details to go with the count in `error_rows`; both are stored, and neither is computed from
  // the other here.
  std::vector<TransactionImportRowError> errors;
};
template <>
struct Record<TransactionImportOutput> {
  static constexpr std::string_view name = "TransactionImportOutput";
  static constexpr auto fields = std::tuple{json::field("processed_rows", &TransactionImportOutput::processed_rows),
                                            json::field("updated_sessions", &TransactionImportOutput::updated_sessions),
                                            json::field("unmatched_rows", &TransactionImportOutput::unmatched_rows),
                                            json::field("ambiguous_rows", &TransactionImportOutput::ambiguous_rows),
                                            json::field("error_rows", &TransactionImportOutput::error_rows),
                                            json::field("created_tariffs", &TransactionImportOutput::created_tariffs),
                                            json::field("errors", &TransactionImportOutput::errors)};
};
}  // namespace tolvarek_types

// The names are qualified because the namespace is already closed. The list covers the eight
// records above in their order of declaration.
TOLVAREK_EXTERN_RECORD(tolvarek_types::TransactionScanInput);
TOLVAREK_EXTERN_RECORD(tolvarek_types::TransactionCandidateSession);
TOLVAREK_EXTERN_RECORD(tolvarek_types::TransactionScanRow);
TOLVAREK_EXTERN_RECORD(tolvarek_types::TransactionScanOutput);
TOLVAREK_EXTERN_RECORD(tolvarek_types::TransactionResolutionInput);
TOLVAREK_EXTERN_RECORD(tolvarek_types::TransactionImportInput);
TOLVAREK_EXTERN_RECORD(tolvarek_types::TransactionImportRowError);
TOLVAREK_EXTERN_RECORD(tolvarek_types::TransactionImportOutput);
