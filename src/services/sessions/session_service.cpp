/*
 * Creates, edits, reads and deletes sessions, and reads their edit and email histories. A create
 * or edit first checks and normalizes its input without the database, then runs the rules that
 * need stored rows, the write and the conflict refresh in one transaction, and reads the saved
 * session back after the commit. An edit takes one of two paths, depending on whether the stored
 * session is already billed, and only the unbilled path can move the session's note. Broken rules
 * come back as errors in the Checked result, while SQL failures are thrown as db::SqlError inside
 * with_connection.
 */
#include "services/sessions/session_service.h"

#include <array>
#include <cstdio>

#include "crypto/random.h"
#include "database/record_rows.h"
#include "database/transaction.h"
#include "domain/money.h"
#include "domain/text.h"
#include "domain/validation.h"
#include "services/calendar/entry.h"
#include "services/patients/entry.h"
#include "services/pooled_query.h"
#include "services/sessions/session_date_helpers.h"
#include "services/sessions/session_rows.h"
#include "services/sessions/session_update.h"
#include "services/sessions/session_validation.h"

namespace tolvarek_desktop::services::sessions {

namespace {

using tolvarek_types::CreateSessionInput;
using tolvarek_types::SessionDetail;
using tolvarek_types::SessionProfile;
using tolvarek_types::UpdateSessionInput;

// Both bounds are allowed: 15 and 300 pass, 14 and 301 are refused. The error text in
// check_session_input spells out the same two numbers, so they change together.
constexpr std::int64_t kMinDuration = 15;
constexpr std::int64_t kMaxDuration = 300;
// Counts the first insert too: the plain identifier is followed by at most four suffixed ones
// before the error is rethrown.
constexpr int kLegacyIdAttempts = 5;

// Both a missing last name and a missing first name leave a readable name.
constexpr const char* kDisplayNameSql =
    "(COALESCE(p.preferred_first_name, p.first_name, '') || ' ' || COALESCE(p.last_name, ''))";

// Conflicts are the agenda's concern: a failure there never undoes the session.
void refresh_conflicts_quietly(db::Connection& conn, std::int64_t id, std::string_view date_start,
                               std::int64_t duration_min, std::string_view status) {
  // Only db::SqlError is swallowed, so the caller goes on to its commit. Another kind of exception
  // still propagates, and the commit is not reached.
  try {
    calendar_sync::refresh_conflicts_for_session(conn, id, date_start, duration_min, status);
  } catch (const db::SqlError&) {
  }
}

// Eight lowercase hex digits from four random bytes. "%02x" keeps leading zeros, so the bytes 0,
// 10, 255, 1 give "000aff01".
std::string random_suffix() {
  const auto bytes = crypto::random_array<4>();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3]);
  return buf;
}

// Recognises the clash by the error text, as SQLite names the table and column in a uniqueness
// failure: "UNIQUE constraint failed: session.legacy_id". If either is renamed, this text must
// follow, or insert_session_row stops retrying.
bool legacy_id_taken(const db::SqlError& e) {
  return std::string_view(e.what()).find("session.legacy_id") != std::string_view::npos;
}

// The price copied into a new session row, as a decimal amount and in minor units. Without a
// tariff both amounts stay empty and the currency is EUR, as in the edit statements.
struct TariffPrice {
  std::optional<double> amount;
  std::optional<std::int64_t> amount_minor;
  std::string currency = "EUR";
};

// Reads the minor units and derives the decimal amount from them, once the currency code is
// recognised and the money check passes. No tariff gives the default price without a query.
Checked<TariffPrice> read_tariff_price(db::Connection& conn, std::optional<std::int64_t> tariff_id) {
  TariffPrice price;
  if (!tariff_id) return price;
  auto st = conn.prepare("SELECT amount_minor, currency FROM tariff WHERE id = ?1");
  st.bind(1, *tariff_id);
  // A tariff id without a row is thrown as a SQL error, not returned as a field error.
  if (!st.step()) throw db::SqlError::no_rows();
  const std::int64_t minor = required_i64(st, "amount_minor");
  const std::string code = required_text(st, "currency");
  const auto currency = domain::Currency::from_code(code);
  if (!currency) return ServiceError::validation_field("currency", "unknown currency code");
  if (auto money = domain::validate_money("tariff_amount", minor, currency.value()); !money) {
    return ServiceError::from_domain_error(money.error());
  }
  price.amount_minor = minor;
  // The currency supplies the divisor: at 100 minor units per unit, 6050 becomes 60.5. The casts
  // make this a floating-point division, which keeps the part below one unit.
  price.amount = static_cast<double>(minor) / static_cast<double>(currency.value().minor_units_per_unit());
  price.currency = code;
  return price;
}

// Inserts the row and returns its id, trying again with another legacy_id when the first is taken.
// Billing starts as pending, with no billed amount and no invoice number.
std::int64_t insert_session_row(db::Connection& conn, const SessionFields& f, const TariffPrice& price,
                                const std::optional<std::string>& method, const std::string& timestamp) {
  std::string legacy_id = "session-" + timestamp;
  for (int attempt = 1;; ++attempt) {
    try {
      // Prepared again on each attempt, because the exception has ended the previous statement's
      // scope and legacy_id has changed.
      auto st = conn.prepare(
          "INSERT INTO session (legacy_id, practitioner_id, patient_id, cabinet_id, agenda_id, date_start, "
          "duration_min, modality, motive, status, payment_status, has_third_party, third_party_amount, tariff_id, "
          "tariff_amount, billed_amount, billing_status, invoice_number, payment_method, created_at, updated_at, "
          "currency, tariff_amount_minor) VALUES (?1, NULL, ?2, NULL, NULL, ?3, ?4, ?5, ?6, ?7, ?8, 0, NULL, ?9, "
          "?10, NULL, ?11, NULL, ?12, ?13, ?14, ?15, ?16)");
      st.bind(1, std::string_view(legacy_id));
      st.bind(2, f.patient_id);
      st.bind(3, std::string_view(f.date_start));
      st.bind(4, f.duration_min);
      st.bind(5, std::string_view(f.modality));
      st.bind(6, std::string_view(f.motive));
      st.bind(7, std::string_view(f.status));
      st.bind(8, std::string_view(f.payment_status));
      bind_optional(st, 9, f.tariff_id);
      if (price.amount) {
        st.bind(10, *price.amount);
      } else {
        st.bind_null(10);
      }
      st.bind(11, std::string_view("pending"));
      bind_optional(st, 12, method);
      st.bind(13, std::string_view(timestamp));
      st.bind(14, std::string_view(timestamp));
      st.bind(15, std::string_view(price.currency));
      bind_optional(st, 16, price.amount_minor);
      st.step();
      // The value belongs to the connection, so it is read before a later insert there can replace
      // it.
      return conn.last_insert_rowid();
    } catch (const db::SqlError& e) {
      // Two bookings in the same instant would share "session-<timestamp>".
      if (!legacy_id_taken(e) || attempt >= kLegacyIdAttempts) throw;
      // Built from the plain timestamp each time, so suffixes do not pile up over several retries.
      legacy_id = "session-" + timestamp + "-" + random_suffix();
    }
  }
}

// Reads the row that the same call has just written. Its absence is unexpected here and thrown as
// a SQL error, whereas get_session returns not found for an unknown id.
Checked<SessionDetail> read_back(db::Connection& conn, std::int64_t id) {
  auto detail = select_session_detail(conn, id);
  if (!detail) throw db::SqlError::no_rows();
  return std::move(*detail);
}

}  // namespace

// Checks what needs neither the clock nor the database: a start that is not blank once trimmed,
// and the duration range. The date's format is left to normalize_session_datetime.
Checked<void> check_session_input(std::string_view date_start, std::int64_t duration_min) {
  if (domain::text::trim(date_start).empty()) {
    return ServiceError::validation_field("date_start", "date_start is required");
  }
  if (duration_min < kMinDuration || duration_min > kMaxDuration) {
    return ServiceError::from_domain_error(domain::DomainError::invalid_value(
        "duration_min", "doit être entre 15 et 300, reçu " + std::to_string(duration_min)));
  }
  return {};
}

// Gives create and edit the same normalized fields, or the first error in this order: start and
// duration, date format, modality, motive, status, payment status, timing. It works on a copy and
// leaves tariff and payment method unchecked, since those checks need the connection.
Checked<SessionFields> prepare_session_fields(const SessionFields& raw, const domain::Clock& clock) {
  if (auto basic = check_session_input(raw.date_start, raw.duration_min); !basic) return basic.error();
  SessionFields f = raw;
  auto start = normalize_session_datetime(raw.date_start);
  if (!start) return start.error();
  f.date_start = std::move(start.value());
  auto modality = validate_enum(raw.modality, {"in_person", "remote"}, "modality");
  if (!modality) return modality.error();
  auto motive = validate_enum(raw.motive, {"new_patient", "follow_up"}, "motive");
  if (!motive) return motive.error();
  auto status = validate_enum(raw.status, {"to_do", "completed", "cancelled", "no_show"}, "status");
  if (!status) return status.error();
  auto payment = validate_enum(raw.payment_status, {"unpaid", "paid"}, "payment_status");
  if (!payment) return payment.error();
  // The values returned by the checks replace the raw ones, so later comparisons and writes use
  // them and not the caller's text.
  f.modality = std::move(modality.value());
  f.motive = std::move(motive.value());
  f.status = std::move(status.value());
  f.payment_status = std::move(payment.value());
  // Comes last because it needs the checked status together with the normalized start.
  if (auto timing = validate_session_status_timing(f.status, f.date_start, f.duration_min, clock); !timing) {
    return timing.error();
  }
  return f;
}

Checked<SessionDetail> create_session(const db::Database& db, const CreateSessionInput& input,
                                      const domain::Clock& clock) {
  // One instant serves legacy_id, created_at and updated_at.
  const std::string timestamp = session_timestamp(clock.now());
  auto prepared = prepare_session_fields(SessionFields::from(input), clock);
  if (!prepared) return prepared.error();
  return with_connection<SessionDetail>(
      "create_session", db,
      [f = std::move(prepared.value()), timestamp](db::Connection& conn) -> Checked<SessionDetail> {
        std::int64_t id = 0;
        {
          // The rules and the insert see one state: two bookings cannot both pass the overlap rule.
          db::Transaction tx(conn);
          if (f.payment_status == "paid" && !f.tariff_id) {
            return ServiceError::validation_field("tariff_id", "a tariff is required to mark a session as paid");
          }
          // A new session has no id to pass, hence nullopt here and in the overlap rule; an edit
          // passes its own session's id in the same place.
          if (auto r = validate_session_motive_for_patient(conn, f.patient_id, f.motive, std::nullopt); !r) {
            return r.error();
          }
          if (auto r = validate_tariff_for_session_status(conn, f.tariff_id, f.status); !r) return r.error();
          if (auto r = validate_session_overlap(conn, f.date_start, f.duration_min, std::nullopt); !r) {
            return r.error();
          }
          auto method = validate_payment_method(conn, f.payment_method);
          if (!method) return method.error();
          auto price = read_tariff_price(conn, f.tariff_id);
          if (!price) return price.error();
          id = insert_session_row(conn, f, price.value(), method.value(), timestamp);
          // Runs before the commit, on the same connection, so what it writes is committed
          // together with the session.
          refresh_conflicts_quietly(conn, id, f.date_start, f.duration_min, f.status);
          tx.commit();
        }
        // The transaction's block has ended, so this reads the committed row, and a failure here
        // no longer undoes the booking.
        return read_back(conn, id);
      });
}

// The same edit for callers that do not need to know whether a note moved; that part of the result
// is dropped.
Checked<SessionDetail> update_session(const db::Database& db, const UpdateSessionInput& input,
                                      const domain::Clock& clock) {
  auto updated = update_session_moving_note(db, input, clock);
  if (!updated) return updated.error();
  return std::move(updated.value().session);
}

// An unbilled session takes all the prepared fields and returns to pending billing. A billed one
// takes only status, payment status, tariff and payment method, so its patient, start, duration,
// modality and motive stay as stored, and moved_note stays empty. Either path adds an edit event
// before the commit.
Checked<SessionUpdate> update_session_moving_note(const db::Database& db, const UpdateSessionInput& input,
                                                  const domain::Clock& clock) {
  const std::string timestamp = session_timestamp(clock.now());
  auto prepared = prepare_session_fields(SessionFields::from(input), clock);
  if (!prepared) return prepared.error();
  const std::int64_t id = input.id;
  return with_connection<SessionUpdate>(
      "update_session", db,
      [f = std::move(prepared.value()), timestamp, id](db::Connection& conn) -> Checked<SessionUpdate> {
        SessionUpdate out;
        {
          db::Transaction tx(conn);
          // Checked before the session is looked up, so a refused payment method is reported even
          // when the id is unknown.
          auto method = validate_payment_method(conn, f.payment_method);
          if (!method) return method.error();
          auto stored = conn.prepare(
              "SELECT payment_status, patient_id, date_start, duration_min, modality, motive, status, billing_status, "
              "tariff_id FROM session WHERE id = ?1");
          stored.bind(1, id);
          if (!stored.step()) return ServiceError::not_found_resource("session", id);
          // A stored row missing a required value fails the edit as a read of it would.
          for (const char* required : {"payment_status", "patient_id", "date_start", "duration_min", "modality",
                                       "motive", "status", "billing_status"}) {
            // The call is made only for the error it raises on a null column. tariff_id is not in
            // the list because a session may have none.
            if (stored.column_is_null(stored.column_index(required))) (void)required_text(stored, required);
          }
          // Copied out before the updates below overwrite them; the note test compares the old
          // patient and start with the new ones.
          const std::int64_t old_patient = required_i64(stored, "patient_id");
          const std::string old_start = required_text(stored, "date_start");
          const std::string billing = required_text(stored, "billing_status");
          const std::optional<std::int64_t> old_tariff = optional_i64(stored, "tariff_id");
          // This is the billing status, not the payment status: a session marked paid by the
          // patient but still pending in billing takes the unbilled path.
          const bool billed = billing == "invoiced" || billing == "paid";
          // The tariff judged is the one that will be written, billed or not.
          if (f.payment_status == "paid" && !f.tariff_id) {
            return ServiceError::validation_field("tariff_id", "a tariff is required to mark a session as paid");
          }
          if (billed) {
            // Only a switch to another tariff is judged. With tariff 3 stored, sending 3 or none
            // skips the rule and sending 4 runs it.
            if (f.tariff_id && f.tariff_id != old_tariff) {
              if (auto r = validate_tariff_for_session_status(conn, f.tariff_id, f.status); !r) return r.error();
            }
            // SQLite evaluates the right-hand sides on the row as it was before the update, so
            // "tariff_id IS NOT ?3" compares the old tariff with the new one, and two nulls count
            // as equal. With 3 stored, sending 3 keeps billed_amount, while sending 4 or null
            // clears it. The price columns are read from the tariff table again even when the
            // tariff is unchanged.
            auto st = conn.prepare(
                "UPDATE session SET status = ?1, payment_status = ?2, tariff_id = ?3, payment_method = ?6, "
                "tariff_amount = CASE WHEN ?3 IS NULL THEN NULL ELSE (SELECT amount FROM tariff WHERE id = ?3) END, "
                "tariff_amount_minor = CASE WHEN ?3 IS NULL THEN NULL "
                "ELSE (SELECT amount_minor FROM tariff WHERE id = ?3) END, "
                "currency = CASE WHEN ?3 IS NULL THEN 'EUR' ELSE (SELECT currency FROM tariff WHERE id = ?3) END, "
                "billed_amount = CASE WHEN tariff_id IS NOT ?3 THEN NULL ELSE billed_amount END, "
                "updated_at = ?4 WHERE id = ?5");
            st.bind(1, std::string_view(f.status));
            st.bind(2, std::string_view(f.payment_status));
            bind_optional(st, 3, f.tariff_id);
            st.bind(4, std::string_view(timestamp));
            st.bind(5, id);
            bind_optional(st, 6, method.value());
            st.step();
            // The start and duration sent with the edit were not written, so the conflict refresh
            // takes those the row holds.
            auto kept = conn.prepare("SELECT date_start, duration_min FROM session WHERE id = ?1");
            kept.bind(1, id);
            if (!kept.step()) throw db::SqlError::no_rows();
            refresh_conflicts_quietly(conn, id, required_text(kept, "date_start"), required_i64(kept, "duration_min"),
                                      f.status);
          } else {
            if (auto r = validate_session_motive_for_patient(conn, f.patient_id, f.motive, id); !r) return r.error();
            if (auto r = validate_tariff_for_session_status(conn, f.tariff_id, f.status); !r) return r.error();
            if (auto r = validate_session_overlap(conn, f.date_start, f.duration_min, id); !r) return r.error();
            // An unchanged tariff keeps the price stored in the session: if tariff 3 was copied at
            // 60 and now costs 70, sending 3 keeps 60, and sending 4 copies the price of 4. When
            // the row had no tariff, "?8 = tariff_id" is null and not true, so the price comes
            // from the tariff table.
            auto st = conn.prepare(
                "UPDATE session SET patient_id = ?1, date_start = ?2, duration_min = ?3, modality = ?4, motive = ?5, "
                "status = ?6, payment_status = ?7, tariff_id = ?8, payment_method = ?11, "
                "tariff_amount = CASE WHEN ?8 IS NULL THEN NULL WHEN ?8 = tariff_id THEN tariff_amount "
                "ELSE (SELECT amount FROM tariff WHERE id = ?8) END, "
                "tariff_amount_minor = CASE WHEN ?8 IS NULL THEN NULL WHEN ?8 = tariff_id THEN tariff_amount_minor "
                "ELSE (SELECT amount_minor FROM tariff WHERE id = ?8) END, "
                "currency = CASE WHEN ?8 IS NULL THEN 'EUR' WHEN ?8 = tariff_id THEN currency "
                "ELSE (SELECT currency FROM tariff WHERE id = ?8) END, "
                "billing_status = 'pending', updated_at = ?9 WHERE id = ?10");
            st.bind(1, f.patient_id);
            st.bind(2, std::string_view(f.date_start));
            st.bind(3, f.duration_min);
            st.bind(4, std::string_view(f.modality));
            st.bind(5, std::string_view(f.motive));
            st.bind(6, std::string_view(f.status));
            st.bind(7, std::string_view(f.payment_status));
            bind_optional(st, 8, f.tariff_id);
            st.bind(9, std::string_view(timestamp));
            st.bind(10, id);
            bind_optional(st, 11, method.value());
            st.step();
            refresh_conflicts_quietly(conn, id, f.date_start, f.duration_min, f.status);
            // The note carries its own patient and date, so a change of either must reach it. If
            // only the start changed, previous_patient_id equals the current patient.
            if (f.patient_id != old_patient || f.date_start != old_start) {
              out.moved_note = move_session_note(conn, id, f.patient_id, f.date_start);
              if (out.moved_note) out.previous_patient_id = old_patient;
            }
          }
          // Shares the edit's transaction, so the history gets no event for an edit that was not
          // committed.
          insert_session_update_event(conn, id, timestamp);
          tx.commit();
        }
        auto detail = read_back(conn, id);
        if (!detail) return detail.error();
        out.session = std::move(detail.value());
        return out;
      });
}

// Copies the session's patient to the note and its chunks, and the start to the note's date.
// Returns the note's id, or nothing when the session has no note. It opens no transaction itself;
// the caller's one keeps both updates together.
std::optional<std::int64_t> move_session_note(db::Connection& conn, std::int64_t session_id, std::int64_t patient_id,
                                              std::string_view date_start) {
  auto find = conn.prepare("SELECT id FROM session_note WHERE session_id = ?1");
  find.bind(1, session_id);
  if (!find.step()) return std::nullopt;
  const std::int64_t note_id = find.column_int64(0);
  // The chunks keep their ids, so the concept mentions that point at them stay valid.
  auto note =
      conn.prepare("UPDATE session_note SET patient_id = ?1, session_date = COALESCE(?2, session_date) WHERE id = ?3");
  note.bind(1, patient_id);
  // A start that cannot be parsed is bound as null, and COALESCE then keeps the date the note
  // already has.
  if (const auto ms = parse_session_date_to_epoch_ms(date_start)) {
    note.bind(2, ms.value());
  } else {
    note.bind_null(2);
  }
  note.bind(3, note_id);
  note.step();
  // Chunks store the patient as well, and would otherwise remain under the previous one.
  auto chunks = conn.prepare("UPDATE note_chunk SET patient_id = ?1 WHERE note_id = ?2");
  chunks.bind(1, patient_id);
  chunks.bind(2, note_id);
  chunks.step();
  return note_id;
}

Checked<SessionDetail> get_session(const db::Database& db, std::int64_t id) {
  return with_connection<SessionDetail>("get_session", db, [id](db::Connection& conn) -> Checked<SessionDetail> {
    auto detail = select_session_detail(conn, id);
    if (!detail) return ServiceError::not_found_resource("session", id);
    return std::move(*detail);
  });
}

Checked<SessionProfile> get_session_profile(const db::Database& db, std::int64_t id) {
  return with_connection<SessionProfile>(
      "get_session_profile", db, [id](db::Connection& conn) -> Checked<SessionProfile> {
        // The inner join leaves out a session without a patient row, which is then reported as not
        // found. The left join keeps a session without a tariff, with a null label. The label is
        // the tariff's current one, while the amounts are those stored in the session.
        auto st = conn.prepare(std::string("SELECT s.id, s.patient_id, ") + kDisplayNameSql +
                               " AS patient_display_name, s.date_start, s.duration_min, s.modality, s.motive, "
                               "s.status, s.payment_status, s.billing_status, s.email_status, s.email_sent_at, "
                               "s.email_recipient, s.invoice_number, s.invoice_file_path, s.tariff_id, "
                               "t.label AS tariff_label, s.tariff_amount, s.billed_amount, s.currency, s.created_at, "
                               "s.updated_at, s.payment_method, s.tariff_amount_minor, s.billed_amount_minor, "
                               "s.email_attempt_started_at "
                               "FROM session s INNER JOIN patient p ON p.id = s.patient_id "
                               "LEFT JOIN tariff t ON t.id = s.tariff_id WHERE s.id = ?1");
        st.bind(1, id);
        if (!st.step()) return ServiceError::not_found_resource("session", id);
        return db::read_record<SessionProfile>(st);
      });
}

// Refuses a billed session; otherwise deletes it and returns its patient and note ids, collected
// before the row goes.
Checked<DeletedSession> delete_session(const db::Database& db, std::int64_t id) {
  return with_connection<DeletedSession>("delete_session", db, [id](db::Connection& conn) -> Checked<DeletedSession> {
    // The billed check and the deletion in one write transaction: a session invoiced in between
    // cannot be deleted, and a failure deletes nothing.
    db::Transaction tx(conn);
    DeletedSession out;
    {
      auto st = conn.prepare(
          "SELECT billing_status, invoice_number, invoice_file_path, patient_id FROM session "
          "WHERE id = ?1");
      st.bind(1, id);
      if (!st.step()) return ServiceError::not_found_resource("session", id);
      const auto billing = optional_text(st, "billing_status");
      // One sign of billing is enough, so an invoice number or file path blocks the deletion even
      // when the status is null or pending.
      const bool billed = (billing && (*billing == "invoiced" || *billing == "paid")) ||
                          optional_text(st, "invoice_number") || optional_text(st, "invoice_file_path");
      if (billed) return ServiceError::validation_field("billing_status", "sessions.delete.blocked_invoiced");
      // A null patient is returned as 0.
      out.patient_id = optional_i64(st, "patient_id").value_or(0);
    }
    {
      // Read before the deletion, so the answer does not depend on what deleting the session does
      // to its note.
      auto note = conn.prepare("SELECT id FROM session_note WHERE session_id = ?1");
      note.bind(1, id);
      if (note.step()) out.note_id = note.column_int64(0);
    }
    {
      auto del = conn.prepare("DELETE FROM session WHERE id = ?1");
      del.bind(1, id);
      del.step();
      // changes() reports on the latest write, so it is read before the mapping update replaces
      // the count.
      if (conn.changes() == 0) return ServiceError::not_found_resource("session", id);
    }
    {
      // An imported session's mapping is kept, marked deleted, so that importing the same export
      // again does not bring back what the practitioner deleted.
      auto mapping = conn.prepare(
          "UPDATE external_mapping SET local_id = ?2 || local_id WHERE entity_type = 'session' AND local_id = ?1");
      // Puts the mark in front of the old value: for session 42, local_id becomes the mark
      // followed by 42 and no longer matches that id. A session without a mapping updates no row,
      // which is not an error.
      mapping.bind(1, std::string_view(std::to_string(id))).bind(2, kDeletedSessionMark);
      mapping.step();
    }
    tx.commit();
    return out;
  });
}

namespace {

// The events of one session that `sql` selects (the session bound as ?1).
template <typename Event>
Checked<std::vector<Event>> session_events(const char* operation, const db::Database& db, std::int64_t session_id,
                                           const char* sql) {
  // The lambda keeps the pointer and not a copy of the text, so sql must stay valid during the
  // call; both callers pass literals. The session's existence is not checked, so an unknown id is
  // not reported as not found.
  return with_connection<std::vector<Event>>(operation, db,
                                             [session_id, sql](db::Connection& conn) -> Checked<std::vector<Event>> {
                                               auto st = conn.prepare(sql);
                                               st.bind(1, session_id);
                                               return db::read_records<Event>(st);
                                             });
}

}  // namespace

// Newest first. SQLite's datetime() converts the offset to UTC and drops fractions, so events at
// 10:00:00.2 and 10:00:00.9 tie and the higher id comes first.
Checked<std::vector<tolvarek_types::SessionUpdateEvent>> get_session_update_timeline(const db::Database& db,
                                                                                     std::int64_t session_id) {
  return session_events<tolvarek_types::SessionUpdateEvent>(
      "get_session_update_timeline", db, session_id,
      "SELECT id, session_id, updated_at FROM session_update_event WHERE session_id = ?1 "
      "ORDER BY datetime(updated_at) DESC, id DESC");
}

// Ordered like the edit history, but by sent_at. An event with a null sent_at comes last, since
// SQLite ranks null below other values.
Checked<std::vector<tolvarek_types::SessionEmailEvent>> get_session_email_timeline(const db::Database& db,
                                                                                   std::int64_t session_id) {
  return session_events<tolvarek_types::SessionEmailEvent>(
      "get_session_email_timeline", db, session_id,
      "SELECT id, session_id, job_id, delivery_status, recipient, error_message, sent_at, delivery_group_size "
      "FROM session_email_delivery_event WHERE session_id = ?1 ORDER BY datetime(sent_at) DESC, id DESC");
}

}  // namespace tolvarek_desktop::services::sessions
