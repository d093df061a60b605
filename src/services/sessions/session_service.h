#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "domain/local_time.h"
#include "services/service_error.h"
#include "types/session.h"

// The use cases of therapy sessions over the open vault: booking and editing with their rules,
// reading, listing, deleting, the billing resets, the bulk edits and the timelines. Each runs its
// SQL on one pooled connection of the blocking pool and answers a value or the error the page
// receives; they log nothing beyond the errors' constructors.
namespace tolvarek_desktop::services::sessions {

// What create_session and update_session refuse before the vault is looked at: an empty start
// ("[date_start] date_start is required") and a duration outside 15-300 minutes.
Checked<void> check_session_input(std::string_view date_start, std::int64_t duration_min);

// The start normalised, the enumerations and the timing rule, then on the connection: paid
// without tariff, first-session motive, tariff, overlap, payment method, the tariff's price; the
// row with billing status pending; its calendar conflicts; the row as stored.
Checked<tolvarek_types::SessionDetail> create_session(const db::Database& db,
                                                      const tolvarek_types::CreateSessionInput& input,
                                                      const domain::Clock& clock = domain::system_clock());
// A billed session (invoiced or paid) only changes status, payment status, tariff and payment
// method; any other is rewritten whole and goes back to pending. One edit event per update, in
// the same transaction.
Checked<tolvarek_types::SessionDetail> update_session(const db::Database& db,
                                                      const tolvarek_types::UpdateSessionInput& input,
                                                      const domain::Clock& clock = domain::system_clock());

// NotFound "session not found: {id}".
Checked<tolvarek_types::SessionDetail> get_session(const db::Database& db, std::int64_t id);
Checked<tolvarek_types::SessionProfile> get_session_profile(const db::Database& db, std::int64_t id);

Checked<tolvarek_types::SessionListResult> list_sessions(const db::Database& db,
                                                         const tolvarek_types::SessionListQuery& query,
                                                         const domain::Clock& clock = domain::system_clock());
// The ids of every session the query's filters match, in its sort order; its page and page size
// are ignored. One read, where collecting every page would read the skipped rows again per page.
Checked<std::vector<std::int64_t>> list_session_ids(const db::Database& db,
                                                    const tolvarek_types::SessionListQuery& query,
                                                    const domain::Clock& clock = domain::system_clock());

// Every session whose local start date lies from `from` to `to` ("YYYY-MM-DD", both included),
// by start then id, without a page: the agenda draws a whole period. ValidationError "[from] …"
// or "[to] …" for a text that is not a date or a range that ends before it starts.
Checked<std::vector<tolvarek_types::SessionListItem>> list_sessions_in_range(const db::Database& db,
                                                                             std::string_view from,
                                                                             std::string_view to);

// What a deletion took with it, for the search index.
struct DeletedSession {
  std::int64_t patient_id = 0;
  std::optional<std::int64_t> note_id;
};
// Refused for a billed session (billing status invoiced or paid, or an invoice number or file).
// The row (its note, chunks, mentions and events by cascade) and its external mappings go in one
// transaction.
Checked<DeletedSession> delete_session(const db::Database& db, std::int64_t id);

// Back to pending without invoice number or file, unless its e-mail was sent or it is paid.
Checked<void> reset_session_billing(const db::Database& db, std::int64_t id,
                                    const domain::Clock& clock = domain::system_clock());
// Unknown and refused ids count as skipped.
Checked<tolvarek_types::BulkUpdateResult> reset_sessions_billing(const db::Database& db,
                                                                 const std::vector<std::int64_t>& ids,
                                                                 const domain::Clock& clock = domain::system_clock());

// Refusals that need no vault: an empty list for every bulk command, more than 1000 ids for the
// two bulk edits.
Checked<void> check_session_ids(const std::vector<std::int64_t>& ids, bool capped);
inline constexpr std::size_t kBulkLimit = 1000;

// "unpaid" or "paid", trimmed; "payment_status is invalid" otherwise.
Checked<std::string> check_payment_status(std::string_view payment_status);
// All or nothing: an unknown id, or marking paid a session without tariff, fails the call. The
// status is one that check_payment_status answered.
Checked<void> update_sessions_payment_status(const db::Database& db, const std::vector<std::int64_t>& ids,
                                             std::string_view payment_status,
                                             const domain::Clock& clock = domain::system_clock());
// Billed sessions, those whose status does not suit the tariff and paid ones losing their
// tariff are skipped; an unknown id fails the call whole.
Checked<tolvarek_types::BulkUpdateResult> bulk_update_sessions_tariff(
    const db::Database& db, const std::vector<std::int64_t>& ids, std::optional<std::int64_t> tariff_id,
    const domain::Clock& clock = domain::system_clock());
// "in_person" or "remote", trimmed; "modality is invalid" otherwise.
Checked<std::string> check_modality(std::string_view modality);
Checked<tolvarek_types::BulkUpdateResult> bulk_update_sessions_modality(
    const db::Database& db, const std::vector<std::int64_t>& ids, std::string_view modality,
    const domain::Clock& clock = domain::system_clock());

// Newest first (by instant, then id); an unknown session has none.
Checked<std::vector<tolvarek_types::SessionUpdateEvent>> get_session_update_timeline(const db::Database& db,
                                                                                     std::int64_t session_id);
Checked<std::vector<tolvarek_types::SessionEmailEvent>> get_session_email_timeline(const db::Database& db,
                                                                                   std::int64_t session_id);

}  // namespace tolvarek_desktop::services::sessions
