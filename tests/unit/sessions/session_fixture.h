/*
 * Gives the session tests a common base: a vault with the commands registered, one fixed clock,
 * and helpers that write rows or read single values by SQL. The row writers go around the
 * services, so a test can set up a state directly, then call a service or command and check the
 * result. Rows refer to each other by the ids the writers return, so a patient comes before its
 * sessions and a session before its notes. The input builders serve the other path, through the
 * services themselves.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "crypto/uuid.h"
#include "database/database.h"
#include "domain/local_time.h"
#include "support/vault_fixture.h"
#include "types/session.h"

namespace tolvarek_test {

// An unlocked, migrated vault with the session and conflict commands, and row writers for the
// tables the session rules read. Times are fixed by `clock_`: 2025-06-15T10:00:00Z.
class SessionFixture : public VaultFixture<tolvarek_desktop::commands::register_session_commands,
                                           tolvarek_desktop::commands::register_calendar_sync_commands> {
 protected:
  struct Reply {
    bool ok = false;
    nlohmann::json value;
  };
  // Runs a command by name and keeps its answer as JSON, be it a result or an error object, so
  // tests compare both in the same way.
  Reply call(const std::string& name, const nlohmann::json& args) {
    auto r = dispatcher_.run(name, args);
    return {r.ok, nlohmann::json(r.value)};
  }

  void lock() { state_->lock(); }

  // NULL becomes -1, which tells a SUM over no rows apart from a sum of 0.
  std::int64_t scalar(const std::string& sql) {
    auto c = db_->connection();
    auto st = c->prepare(sql);
    EXPECT_TRUE(st.step()) << sql;
    return st.column_is_null(0) ? -1 : st.column_int64(0);
  }
  // No row and a NULL value give the same nullopt.
  std::optional<std::string> text(const std::string& sql) {
    auto c = db_->connection();
    auto st = c->prepare(sql);
    if (!st.step() || st.column_is_null(0)) return std::nullopt;
    return st.column_text(0);
  }
  std::int64_t add_patient(const std::string& first = "Jean", const std::string& last = "Dupont",
                           std::int64_t mutuelle = 0) {
    auto c = db_->connection();
    auto st = c->prepare(
        "INSERT INTO patient (legacy_id, first_name, last_name, mutuelle_sessions, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, 'now', 'now')");
    // The random part keeps two patients with the default name from sharing a legacy_id.
    const std::string legacy = "patient-" + tolvarek_desktop::crypto::random_uuid_v4();
    st.bind(1, std::string_view(legacy)).bind(2, std::string_view(first)).bind(3, std::string_view(last));
    st.bind(4, mutuelle);
    st.step();
    return c->last_insert_rowid();
  }

  std::int64_t add_tariff(std::int64_t amount_minor = 6000, const std::string& currency = "EUR", bool active = true,
                          bool cancellation = false) {
    auto c = db_->connection();
    auto st = c->prepare(
        "INSERT INTO tariff (legacy_id, label, amount, amount_minor, currency, is_active, is_cancellation, "
        "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'now')");
    const std::string legacy = "tariff-" + tolvarek_desktop::crypto::random_uuid_v4();
    st.bind(1, std::string_view(legacy)).bind(2, std::string_view("T" + std::to_string(amount_minor)));
    // The amount column holds the major unit and amount_minor the value given: 6000 is 60.0 in EUR
    // but 6000.0 in MGA, which is not divided.
    st.bind(3, static_cast<double>(amount_minor) / (currency == "MGA" ? 1.0 : 100.0)).bind(4, amount_minor);
    st.bind(5, std::string_view(currency)).bind(6, std::int64_t{active}).bind(7, std::int64_t{cancellation});
    st.step();
    return c->last_insert_rowid();
  }

  // An aggregate filled by position, as in Row{"2025-06-10T11h00", 60}, so the order of the fields
  // is part of its use. An empty optional is written as NULL; for billing_status that needs an
  // explicit nullopt, because its default is pending.
  struct Row {
    std::string date_start = "2025-06-01T09h00";
    std::int64_t duration_min = 45;
    std::string status = "completed";
    std::string payment_status = "unpaid";
    std::optional<std::string> billing_status = std::string("pending");
    std::optional<std::int64_t> tariff_id;
    std::optional<std::string> invoice_number;
    std::optional<std::string> email_status;
  };
  // A session row written directly, as other subsystems (invoicing, e-mail) leave them.
  std::int64_t add_session(std::int64_t patient_id, const Row& row) {
    // The start is stored as given, without normalisation, so a text such as a bare 2025-03 can
    // reach the table. Triggers on the session table still run, which the test of the list's
    // counts relies on.
    auto c = db_->connection();
    auto st = c->prepare(
        "INSERT INTO session (legacy_id, patient_id, date_start, duration_min, modality, motive, status, "
        "payment_status, billing_status, tariff_id, invoice_number, email_status, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, 'in_person', 'follow_up', ?5, ?6, ?7, ?8, ?9, ?10, 'then', 'then')");
    const std::string legacy = "session-" + tolvarek_desktop::crypto::random_uuid_v4();
    st.bind(1, std::string_view(legacy)).bind(2, patient_id).bind(3, std::string_view(row.date_start));
    st.bind(4, row.duration_min).bind(5, std::string_view(row.status)).bind(6, std::string_view(row.payment_status));
    // Binds NULL for an empty optional instead of empty text, as the filters and reads under test
    // treat NULL as a state of its own.
    auto opt = [&](int i, const std::optional<std::string>& v) {
      if (v) {
        st.bind(i, std::string_view(*v));
      } else {
        st.bind_null(i);
      }
    };
    opt(7, row.billing_status);
    if (row.tariff_id) {
      st.bind(8, *row.tariff_id);
    } else {
      st.bind_null(8);
    }
    opt(9, row.invoice_number);
    opt(10, row.email_status);
    st.step();
    return c->last_insert_rowid();
  }

  std::int64_t add_note(std::int64_t session_id, std::int64_t patient_id) {
    auto c = db_->connection();
    auto st = c->prepare(
        "INSERT INTO session_note (legacy_id, session_id, patient_id, session_date, content_raw, content_hash, "
        "created_at, updated_at) VALUES (?1, ?2, ?3, 0, 'x', 'h', 'now', 'now')");
    const std::string legacy = "session-note-" + tolvarek_desktop::crypto::random_uuid_v4();
    st.bind(1, std::string_view(legacy)).bind(2, session_id).bind(3, patient_id);
    st.step();
    // Read before the chunk is inserted, since that insert changes last_insert_rowid and the
    // note's id would be lost.
    const std::int64_t note = c->last_insert_rowid();
    auto chunk = c->prepare(
        "INSERT INTO note_chunk (legacy_id, note_id, patient_id, chunk_index, text_plain, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, 0, 'x', 'now', 'now')");
    const std::string chunk_legacy = "chunk-" + std::to_string(note) + "-0";
    chunk.bind(1, std::string_view(chunk_legacy)).bind(2, note).bind(3, patient_id);
    chunk.step();
    return note;
  }

  // A valid booking: a past completed in-person follow-up without tariff.
  static tolvarek_types::CreateSessionInput booking(std::int64_t patient_id, const std::string& date_start) {
    tolvarek_types::CreateSessionInput in;
    in.patient_id = patient_id;
    in.date_start = date_start;
    in.duration_min = 45;
    in.modality = "in_person";
    in.motive = "new_patient";
    in.status = "completed";
    in.payment_status = "unpaid";
    return in;
  }

  // Carries over every field that booking sets, so a test that changes one of them edits that one
  // alone.
  static tolvarek_types::UpdateSessionInput edit_of(std::int64_t id, const tolvarek_types::CreateSessionInput& in) {
    tolvarek_types::UpdateSessionInput up;
    up.id = id;
    up.patient_id = in.patient_id;
    up.date_start = in.date_start;
    up.duration_min = in.duration_min;
    up.modality = in.modality;
    up.motive = in.motive;
    up.status = in.status;
    up.payment_status = in.payment_status;
    up.tariff_id = in.tariff_id;
    up.payment_method = in.payment_method;
    return up;
  }

  // Noon in Paris on that day: starts up to early June 2025 are past, October is still ahead, and
  // the quota year is 2025.
  const tolvarek_desktop::domain::FixedClock clock_ =
      tolvarek_desktop::domain::FixedClock::at_epoch_seconds(1749981600);
};

}  // namespace tolvarek_test
