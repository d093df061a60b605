// Billing resets, payment status and the two bulk edits. Every multi-row call runs in one write
// transaction: it changes all the sessions it does not skip, or none.
#include <unordered_map>

#include "database/row_reads.h"
#include "database/transaction.h"
#include "services/patients/entry.h"
#include "services/pooled_query.h"
#include "services/sessions/session_rows.h"
#include "services/sessions/session_service.h"

namespace tolvarek_desktop::services::sessions {

namespace {

using tolvarek_types::BulkUpdateResult;

// An invoice sent by e-mail, or a paid session, keeps its billing state.
bool reset_refused(const std::optional<std::string>& email_status, const std::optional<std::string>& billing_status) {
  // An absent value equals neither word, so a NULL in both columns allows the reset. So does a
  // status of invoiced, as long as the e-mail status is not sent.
  return email_status == "sent" || billing_status == "paid";
}

// Keeps a missing row apart from a refused one, because the single reset reports them as different
// errors while the bulk reset counts both as skipped.
enum class ResetOutcome { Reset, Unknown, Refused };

// Reads the row before writing, since an UPDATE on an unknown id would simply change no row and
// could not tell the caller why. Unknown and Refused both return before the write. The payment
// status and the tariff are left as they are.
ResetOutcome reset_one(db::Connection& conn, std::int64_t id, std::string_view timestamp) {
  auto st = conn.prepare("SELECT email_status, billing_status FROM session WHERE id = ?1");
  st.bind(1, id);
  if (!st.step()) return ResetOutcome::Unknown;
  if (reset_refused(optional_text(st, "email_status"), optional_text(st, "billing_status")))
    return ResetOutcome::Refused;
  auto update = conn.prepare(
      "UPDATE session SET invoice_number = NULL, invoice_file_path = NULL, billing_status = 'pending', "
      "updated_at = ?2 WHERE id = ?1");
  update.bind(1, id);
  update.bind(2, timestamp);
  update.step();
  return ResetOutcome::Reset;
}

// A count of 3 gives "?, ?, ?". SQLite numbers these plain marks from 1, left to right, so the id
// at index `i` is bound at `i + 1`; another parameter placed before the list would shift them all.
std::string in_list(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += i == 0 ? "?" : ", ?";
  return out;
}

// The state of a session as read before the first write of a tariff change; the decision to skip
// rests on this copy and not on a second read.
struct Candidate {
  std::string billing_status;
  std::string status;
  std::string payment_status;
  bool has_invoice = false;
  std::optional<std::int64_t> tariff_id;
};

}  // namespace

Checked<void> reset_session_billing(const db::Database& db, std::int64_t id, const domain::Clock& clock) {
  const std::string timestamp = session_timestamp(clock.now());
  return with_connection<void>("reset_session_billing", db, [id, timestamp](db::Connection& conn) -> Checked<void> {
    switch (reset_one(conn, id, timestamp)) {
      case ResetOutcome::Unknown: return ServiceError::not_found_resource("session", id);
      case ResetOutcome::Refused:
        return ServiceError::validation_field("billing_status", "cannot reset an issued invoice (issued)");
      case ResetOutcome::Reset: break;
    }
    return {};
  });
}

// Unlike the single reset, an unknown or refused id does not stop the call. Three ids of which one
// is missing and one is paid give 1 updated and 2 skipped. An id given twice is reset twice and
// counted twice.
Checked<BulkUpdateResult> reset_sessions_billing(const db::Database& db, const std::vector<std::int64_t>& ids,
                                                 const domain::Clock& clock) {
  const std::string timestamp = session_timestamp(clock.now());
  return with_connection<BulkUpdateResult>("reset_sessions_billing", db,
                                           [&ids, timestamp](db::Connection& conn) -> Checked<BulkUpdateResult> {
                                             BulkUpdateResult result;
                                             db::Transaction tx(conn);
                                             for (const std::int64_t id : ids) {
                                               if (reset_one(conn, id, timestamp) == ResetOutcome::Reset) {
                                                 ++result.updated;
                                               } else {
                                                 ++result.skipped;
                                               }
                                             }
                                             tx.commit();
                                             return result;
                                           });
}

// An empty list is refused whatever `capped` says; the size limit applies only when it is true. A
// list of exactly `kBulkLimit` ids passes.
Checked<void> check_session_ids(const std::vector<std::int64_t>& ids, bool capped) {
  if (ids.empty()) return ServiceError::validation_field("session_ids", "at least one session id is required");
  if (capped && ids.size() > kBulkLimit) {
    return ServiceError::validation_field(
        "session_ids", "bulk operations are limited to " + std::to_string(kBulkLimit) + " sessions at a time");
  }
  return {};
}

Checked<std::string> check_payment_status(std::string_view payment_status) {
  return validate_enum(payment_status, {"unpaid", "paid"}, "payment_status");
}

Checked<std::string> check_modality(std::string_view modality) {
  return validate_enum(modality, {"in_person", "remote"}, "modality");
}

// One bad id fails the whole call: if the third of five is unknown, the error is returned before
// the commit and the first two changes do not stay. Invoiced sessions are not skipped here, as the
// billing status is not read.
Checked<void> update_sessions_payment_status(const db::Database& db, const std::vector<std::int64_t>& ids,
                                             std::string_view payment_status, const domain::Clock& clock) {
  const std::string timestamp = session_timestamp(clock.now());
  return with_connection<void>(
      "update_sessions_payment_status", db,
      [&ids, status = std::string(payment_status), timestamp](db::Connection& conn) -> Checked<void> {
        db::Transaction tx(conn);
        auto read = conn.prepare("SELECT tariff_id FROM session WHERE id = ?1");
        auto update = conn.prepare("UPDATE session SET payment_status = ?1, updated_at = ?2 WHERE id = ?3");
        for (const std::int64_t id : ids) {
          // Both statements are prepared once and run again for the next id. SQLite refuses new
          // bindings on a statement that has been stepped and not reset, so the reset has to come
          // before the bind.
          read.reset();
          read.bind(1, id);
          if (!read.step()) return ServiceError::not_found_resource("session", id);
          // Only the change to paid needs a tariff; a session without one can still be set to
          // unpaid.
          if (status == "paid" && read.column_is_null(0)) {
            return ServiceError::validation_field("tariff_id", "a tariff is required to mark a session as paid");
          }
          update.reset();
          update.bind(1, std::string_view(status));
          update.bind(2, std::string_view(timestamp));
          update.bind(3, id);
          update.step();
        }
        tx.commit();
        return {};
      });
}

Checked<BulkUpdateResult> bulk_update_sessions_tariff(const db::Database& db, const std::vector<std::int64_t>& ids,
                                                      std::optional<std::int64_t> tariff_id,
                                                      const domain::Clock& clock) {
  const std::string timestamp = session_timestamp(clock.now());
  return with_connection<BulkUpdateResult>(
      "bulk_update_sessions_tariff", db,
      [&ids, tariff_id, timestamp](db::Connection& conn) -> Checked<BulkUpdateResult> {
        // The tariff and the rows are read inside the transaction: the skips are judged on the
        // state that the writes change.
        db::Transaction tx(conn);
        // Stays false when the tariff is being removed; the skip rule reads it only when a tariff
        // is given.
        bool cancellation = false;
        if (tariff_id) {
          auto st = conn.prepare("SELECT is_active, is_cancellation FROM tariff WHERE id = ?1");
          st.bind(1, *tariff_id);
          if (!st.step()) return ServiceError::not_found_resource("tariff", *tariff_id);
          const auto [is_active, is_cancellation] = db::column_indexes(st, "is_active", "is_cancellation");
          // A NULL flag counts as inactive. The refusal ends the call before a session is read.
          if (st.column_is_null(is_active) || st.column_int64(is_active) == 0) {
            return ServiceError::validation_field("tariff_id", "tariff must be active");
          }
          // A NULL flag counts as an ordinary tariff.
          cancellation = !st.column_is_null(is_cancellation) && st.column_int64(is_cancellation) != 0;
        }
        // Keyed by id, because the query returns rows in no set order and leaves out ids that do
        // not exist. The write loop can then follow the caller's order and notice a missing one.
        std::unordered_map<std::int64_t, Candidate> rows;
        {
          auto st = conn.prepare(
              "SELECT id, billing_status, status, payment_status, invoice_number, invoice_file_path, tariff_id "
              "FROM session WHERE id IN (" +
              in_list(ids.size()) + ")");
          for (std::size_t i = 0; i < ids.size(); ++i) st.bind(static_cast<int>(i) + 1, ids[i]);
          const int id_col = st.column_index("id"), billing_col = st.column_index("billing_status"),
                    status_col = st.column_index("status"), payment_col = st.column_index("payment_status"),
                    number_col = st.column_index("invoice_number"), file_col = st.column_index("invoice_file_path"),
                    tariff_col = st.column_index("tariff_id");
          while (st.step()) {
            Candidate c;
            c.billing_status = required_text(st, billing_col, "billing_status");
            c.status = required_text(st, status_col, "status");
            c.payment_status = required_text(st, payment_col, "payment_status");
            // Either an invoice number or a file is enough to protect the session, even when its
            // billing status still says pending.
            c.has_invoice = !st.column_is_null(number_col) || !st.column_is_null(file_col);
            c.tariff_id = optional_i64(st, tariff_col);
            rows.emplace(st.column_int64(id_col), std::move(c));
          }
        }
        // The three CASE expressions share one pattern: no tariff clears the amounts and sets EUR,
        // the same tariff keeps what the session had copied, another tariff copies its current
        // values. If tariff 3 rose from 60 to 70 after the copy, giving 3 again keeps 60, while
        // giving tariff 4 at 50 writes 50. SQLite works out the right-hand sides from the row as
        // it was, so `tariff_id` there is the old one; when it is NULL the comparison is not true
        // and the values are copied.
        auto update = conn.prepare(
            "UPDATE session SET tariff_id = ?1, "
            "tariff_amount = CASE WHEN ?1 IS NULL THEN NULL WHEN ?1 = tariff_id THEN tariff_amount "
            "ELSE (SELECT amount FROM tariff WHERE id = ?1) END, "
            "tariff_amount_minor = CASE WHEN ?1 IS NULL THEN NULL WHEN ?1 = tariff_id THEN tariff_amount_minor "
            "ELSE (SELECT amount_minor FROM tariff WHERE id = ?1) END, "
            "currency = CASE WHEN ?1 IS NULL THEN 'EUR' WHEN ?1 = tariff_id THEN currency "
            "ELSE (SELECT currency FROM tariff WHERE id = ?1) END, "
            "billing_status = 'pending', updated_at = ?2 WHERE id = ?3");
        BulkUpdateResult result;
        // An id given twice is judged twice on the same copy and counted twice.
        for (const std::int64_t id : ids) {
          const auto found = rows.find(id);
          // A missing id is an error here, not a skip, and undoes the changes already made in this
          // loop.
          if (found == rows.end()) return ServiceError::not_found_resource("session", id);
          const Candidate& c = found->second;
          const bool cancelled = c.status == "cancelled" || c.status == "no_show";
          // Invoiced or paid billing and an existing invoice keep the tariff fixed. A session
          // marked paid cannot lose its tariff, which agrees with `update_sessions_payment_status`
          // asking for one. The last test pairs kinds: a cancellation tariff goes to cancelled and
          // no-show sessions, an ordinary one to the others. A completed session with a
          // cancellation tariff gives false != true and is skipped; a no-show gives true != true
          // and is changed.
          const bool skip = c.billing_status == "invoiced" || c.billing_status == "paid" || c.has_invoice ||
                            (!tariff_id && c.payment_status == "paid") || (tariff_id && cancelled != cancellation);
          if (skip) {
            ++result.skipped;
            continue;
          }
          update.reset();
          bind_optional(update, 1, tariff_id);
          update.bind(2, std::string_view(timestamp));
          update.bind(3, id);
          update.step();
          // Written in the same transaction as the change, so an event does not remain for an
          // update that was undone. Skipped sessions get none.
          insert_session_update_event(conn, id, timestamp);
          ++result.updated;
        }
        tx.commit();
        return result;
      });
}

// Works like the tariff change: read the rows, skip the billed ones, write the rest with an event,
// and commit at the end. An unknown id again fails the whole call.
Checked<BulkUpdateResult> bulk_update_sessions_modality(const db::Database& db, const std::vector<std::int64_t>& ids,
                                                        std::string_view modality, const domain::Clock& clock) {
  const std::string timestamp = session_timestamp(clock.now());
  return with_connection<BulkUpdateResult>(
      "bulk_update_sessions_modality", db,
      [&ids, value = std::string(modality), timestamp](db::Connection& conn) -> Checked<BulkUpdateResult> {
        db::Transaction tx(conn);
        // The billing status is the one thing the skip depends on, so the map holds it directly.
        std::unordered_map<std::int64_t, std::string> billing;
        {
          auto st = conn.prepare("SELECT id, billing_status FROM session WHERE id IN (" + in_list(ids.size()) + ")");
          for (std::size_t i = 0; i < ids.size(); ++i) st.bind(static_cast<int>(i) + 1, ids[i]);
          const int id_col = st.column_index("id"), billing_col = st.column_index("billing_status");
          while (st.step()) billing.emplace(st.column_int64(id_col), required_text(st, billing_col, "billing_status"));
        }
        auto update = conn.prepare("UPDATE session SET modality = ?1, updated_at = ?2 WHERE id = ?3");
        BulkUpdateResult result;
        for (const std::int64_t id : ids) {
          const auto found = billing.find(id);
          if (found == billing.end()) return ServiceError::not_found_resource("session", id);
          // Looks at the billing status alone: unlike a tariff change, an invoice number or file
          // on a pending session does not hold back the modality.
          if (found->second == "paid" || found->second == "invoiced") {
            ++result.skipped;
            continue;
          }
          update.reset();
          update.bind(1, std::string_view(value));
          update.bind(2, std::string_view(timestamp));
          update.bind(3, id);
          update.step();
          insert_session_update_event(conn, id, timestamp);
          ++result.updated;
        }
        // Reached only when all ids were found; an earlier return leaves the sessions and their
        // events as they were.
        tx.commit();
        return result;
      });
}

}  // namespace tolvarek_desktop::services::sessions
