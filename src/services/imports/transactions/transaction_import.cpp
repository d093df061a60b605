/*
 * Turns the payments of a bank export into paid sessions. import_transaction_csv parses the text,
 * then scans and applies it inside one transaction. execute_transaction_import picks a target
 * session for each scanned row, and apply_row finds or creates the tariff and updates the session
 * within a savepoint. ImportState carries the counts, the row errors and the tariffs used so far
 * from row to row. Problems with a single row are collected as errors while the run goes on; other
 * failures end it before the commit.
 */
#include "services/imports/transactions/transaction_import.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "crypto/uuid.h"
#include "database/transaction.h"
#include "services/imports/common/import_lock.h"
#include "services/tariffs/entry.h"

namespace tolvarek_desktop::services::transaction_import {

namespace {

using tolvarek_types::TransactionImportRowError;
using tolvarek_types::TransactionScanRow;

// Shared by the whole run: one timestamp for all writes, and for each amount in cents the tariff
// that an updated session received.
struct ImportState {
  db::Connection& conn;
  std::string timestamp;
  std::unordered_map<std::int64_t, std::int64_t> tariff_by_cents;
  TransactionImportResult out;
  bool create_tariffs = true;
};

void add_error(ImportState& s, const TransactionScanRow& row, std::string reason) {
  s.out.errors.push_back(
      TransactionImportRowError{row.row_num, std::move(reason), row.patient_name, row.date, row.amount});
}

// A tariff as create_tariff writes one: both amounts, the currency and a first history row.
Checked<std::int64_t> create_tariff_for(ImportState& s, double amount) {
  // An amount that build_tariff_money refuses returns here, before anything is written.
  auto money = tariffs::build_tariff_money(amount, "EUR");
  if (!money) return money.take_error();
  char label[64];
  // The escaped bytes are the euro sign in UTF-8; an amount of 50 gives "Import transaction
  // 50.00€". snprintf cuts the text to the buffer if it is too long.
  std::snprintf(label, sizeof label, "Import transaction %.2f\xE2\x82\xAC", amount);
  const std::string legacy_id = "tariff-" + crypto::random_uuid_v4();
  auto st = s.conn.prepare(
      "INSERT INTO tariff (legacy_id, practitioner_id, label, amount, amount_minor, currency, is_active, "
      "is_cancellation, is_default, created_at) VALUES (?1, NULL, ?2, ?3, ?4, ?5, 1, 0, 0, ?6)");
  const std::string currency(money.value().currency.code());
  st.bind(1, std::string_view(legacy_id))
      .bind(2, std::string_view(label))
      .bind(3, amount)
      .bind(4, money.value().amount_minor)
      .bind(5, std::string_view(currency))
      .bind(6, std::string_view(s.timestamp));
  st.step();
  // Read before the history insert, which would replace the connection's last row id.
  const std::int64_t id = s.conn.last_insert_rowid();
  auto history = s.conn.prepare(
      "INSERT INTO tariff_price_history (tariff_id, amount, amount_minor, changed_at) VALUES (?1, ?2, ?3, ?4)");
  history.bind(1, id).bind(2, amount).bind(3, money.value().amount_minor).bind(4, std::string_view(s.timestamp));
  history.step();
  return id;
}

// Marks `session_id` paid with the row's tariff. A session already invoiced or paid keeps its
// tariff and amounts: its bill was made from them.
Checked<void> apply_row(ImportState& s, const TransactionScanRow& row, std::int64_t session_id) {
  // Rounding makes a dependable key out of a double: 0.29 * 100 is 28.999999999999996, which a
  // bare cast would turn into 28 instead of 29.
  const auto cents = static_cast<std::int64_t>(std::round(row.amount * 100.0));
  bool created = false;
  std::int64_t tariff_id = 0;
  // The tariff already used in this run for the same amount comes first, then the one the scan
  // found, then a fresh look-up, and creation last. A second payment of an amount whose tariff was
  // just created thus reuses that tariff.
  if (auto it = s.tariff_by_cents.find(cents); it != s.tariff_by_cents.end()) {
    tariff_id = it->second;
  } else if (row.tariff_id) {
    tariff_id = *row.tariff_id;
  } else {
    auto found = find_tariff_by_amount(s.conn, row.amount);
    if (!found) return found.take_error();
    if (found.value()) {
      tariff_id = found.value()->first;
    } else if (!s.create_tariffs) {
      // Returns success after recording the row error: nothing has been written yet, so the caller
      // has nothing to undo and moves on to the next row.
      add_error(s, row, "Tariff creation declined");
      return {};
    } else {
      auto made = create_tariff_for(s, row.amount);
      // A refused amount costs only this row. An SQL failure in create_tariff_for is thrown
      // instead and ends the run.
      if (!made) {
        add_error(s, row, made.error().message());
        return {};
      }
      tariff_id = made.value();
      created = true;
    }
  }
  // payment_status becomes 'paid' in every case; the CASE expressions decide only whether tariff,
  // amounts and currency follow. They test the billing status stored before the update. A tariff
  // without a currency leaves the session's currency as it was.
  auto st = s.conn.prepare(
      "UPDATE session SET payment_status = 'paid', updated_at = ?2, "
      "tariff_id = CASE WHEN billing_status IN ('invoiced', 'paid') THEN tariff_id ELSE ?1 END, "
      "tariff_amount = CASE WHEN billing_status IN ('invoiced', 'paid') THEN tariff_amount "
      "  ELSE (SELECT amount FROM tariff WHERE id = ?1) END, "
      "tariff_amount_minor = CASE WHEN billing_status IN ('invoiced', 'paid') THEN tariff_amount_minor "
      "  ELSE (SELECT amount_minor FROM tariff WHERE id = ?1) END, "
      "currency = CASE WHEN billing_status IN ('invoiced', 'paid') THEN currency "
      "  ELSE COALESCE((SELECT currency FROM tariff WHERE id = ?1), currency) END "
      "WHERE id = ?3");
  st.bind(1, tariff_id).bind(2, std::string_view(s.timestamp)).bind(3, session_id);
  st.step();
  // No session has this id. The error must be returned, not just recorded, so that the caller also
  // rolls back a tariff created for this row. Its message is empty because the reason is already
  // in the error list.
  if (s.conn.changes() == 0) {
    add_error(s, row, "Session not found for update");
    return ServiceError(ServiceError::Kind::NotFound, "");  // the row's writes are undone
  }
  // Done only after the update succeeded, so the id of a tariff that gets rolled back never enters
  // the map or the count.
  s.tariff_by_cents.emplace(cents, tariff_id);
  if (created) ++s.out.created_tariffs;
  ++s.out.updated_sessions;
  return {};
}

}  // namespace

Checked<TransactionImportResult> execute_transaction_import(
    db::Connection& conn, const TransactionScanResult& scan,
    const std::vector<std::pair<std::uint64_t, std::int64_t>>& resolutions, bool create_tariffs) {
  ImportState s{conn, tariffs::tariff_time_text(), {}, {}, create_tariffs};
  std::unordered_map<std::uint64_t, std::int64_t> chosen;
  // If a row number occurs twice in the resolutions, the last one wins.
  for (const auto& [row_num, session_id] : resolutions) chosen[row_num] = session_id;
  try {
    for (const auto& row : scan.rows) {
      std::optional<std::int64_t> target;
      if (row.match_status == "unique") {
        target = row.matched_session_id;
      } else if (row.match_status == "ambiguous") {
        if (auto it = chosen.find(row.row_num); it == chosen.end()) {
          add_error(s, row, "Ambiguous row unresolved (please select a session)");
          ++s.out.ambiguous_rows;
        } else {
          // The chosen session must be among the candidates of this scan, since the choice comes
          // from the caller. A choice that fails the test is recorded as an error but not added to
          // ambiguous_rows.
          bool valid = false;
          for (const auto& c : row.candidate_sessions) valid = valid || c.session_id == it->second;
          if (valid) {
            target = it->second;
          } else {
            add_error(s, row, "Selected session is not a valid candidate");
          }
        }
      } else if (row.match_status == "unmatched") {
        add_error(s, row, row.reason.value_or("No matching session"));
        ++s.out.unmatched_rows;
      } else if (row.match_status == "invalid") {
        // Invalid rows have no counter of their own; they show up only in the error list and its
        // total.
        add_error(s, row, row.reason.value_or("Invalid row"));
      }
      if (!target) continue;
      // The savepoint confines one row's writes. ROLLBACK TO undoes them but leaves the savepoint
      // open, so RELEASE follows on the failure paths too. NotFound skips just this row; any other
      // returned error ends the run.
      conn.exec("SAVEPOINT import_row");
      auto applied = apply_row(s, row, *target);
      if (!applied) {
        conn.exec("ROLLBACK TO import_row");
        if (applied.error().kind() != ServiceError::Kind::NotFound) {
          conn.exec("RELEASE import_row");
          return applied.take_error();
        }
      }
      conn.exec("RELEASE import_row");
    }
  } catch (const db::SqlError& e) {
    return ServiceError::from_sql_error(e);
  }
  s.out.processed_rows = scan.payment_rows;
  // Taken last, when the loop has added all row errors.
  s.out.error_rows = s.out.errors.size();
  return std::move(s.out);
}

Checked<TransactionImportResult> import_transaction_csv(
    db::Connection& conn, std::string_view csv_content,
    const std::vector<tolvarek_types::TransactionResolutionInput>& resolutions, bool create_tariffs) {
  // Parsing comes before the lock, so a file that cannot be read neither waits for another import
  // nor holds one up.
  auto rows = parse_transaction_csv(csv_content);
  if (!rows) return rows.take_error();
  std::vector<std::pair<std::uint64_t, std::int64_t>> chosen;
  chosen.reserve(resolutions.size());
  for (const auto& r : resolutions) chosen.emplace_back(r.row_num, r.session_id);
  // Taken before the transaction begins and released after it has ended, because tx lives in the
  // inner scope.
  const std::lock_guard<std::mutex> serial(imports::import_lock());
  try {
    // Immediate mode takes SQLite's write lock at the start, so no other connection can change
    // sessions or tariffs between the scan and the updates based on it.
    db::Transaction tx(conn, db::Transaction::Mode::Immediate);
    auto scan = scan_transaction_rows(conn, rows.value());
    if (!scan) return scan.take_error();
    auto result = execute_transaction_import(conn, scan.value(), chosen, create_tariffs);
    // Returning here skips the commit. Row errors inside a successful result do not: the rows that
    // could be applied are kept.
    if (!result) return result;
    tx.commit();
    return result;
  } catch (const db::SqlError& e) {
    return ServiceError::from_sql_error(e);
  }
}

}  // namespace tolvarek_desktop::services::transaction_import

#include "services/pooled_query.h"

namespace tolvarek_desktop::services::transaction_import {

TextResult<TransactionScanResult> transaction_scan_csv(const db::Database& db, std::string_view csv_content) {
  return with_connection_text<TransactionScanResult>(
      db, [csv = std::string(csv_content)](db::Connection& conn) -> TextResult<TransactionScanResult> {
        auto scan = scan_transaction_csv(conn, csv);
        if (!scan) return scan.error().display();
        return std::move(scan.value());
      });
}

TextResult<TransactionImportResult> transaction_import_csv(const db::Database& db,
                                                           tolvarek_types::TransactionImportInput input) {
  return with_connection_text<TransactionImportResult>(
      db,
      [input = std::move(input)](db::Connection& conn) -> TextResult<TransactionImportResult> {
        // A request that does not say whether tariffs may be created counts as a yes.
        auto result =
            import_transaction_csv(conn, input.csv_content, input.resolutions, input.create_tariffs.value_or(true));
        if (!result) return result.error().display();
        return std::move(result.value());
      },
      "transaction_import");
}

}  // namespace tolvarek_desktop::services::transaction_import
