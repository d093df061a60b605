/*
 * Gives each statistics test its own application state in a temporary directory, with the vault
 * unlocked and migrated. Rows go in by plain SQL over a single leased connection, and the helpers
 * return row ids so that sessions can point to patients and tariffs. Results come back either
 * through call(), which runs a registered command in the dispatcher, or by handing db_ to the
 * service functions. The row helpers need the lease taken in SetUp(), so they work neither in a
 * constructor nor after the lease is released.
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
#include "services/session_stats/session_stats.h"
#include "support/fake_app_handle.h"
#include "support/test_app_state.h"
#include "test_env.h"

namespace tolvarek_test {

// "Now" for the statements that count held sessions: after every date of the fixtures.
inline constexpr std::string_view kStatsNow = "2030-01-01 00:00:00";

// One session row as imports and the session commands leave them; every column the statistics
// read can be set.
struct StatsSessionRow {
  std::int64_t patient_id = 0;
  // Stored exactly as given, so a test can use "2024-03-01T10h00", "2024-03-01T10:00" or text that
  // is no date.
  std::string date_start;
  std::string status = "completed";
  std::optional<std::string> payment_status = "paid";
  std::string currency = "EUR";
  // Amounts are in minor units: 5000 in EUR is 50.00. An empty value stores NULL in both the
  // integer and the decimal column.
  std::optional<std::int64_t> billed_minor;
  std::optional<std::int64_t> tariff_minor;
  std::optional<std::int64_t> tariff_id;
  std::optional<std::string> modality = "in_person";
  std::optional<std::string> billing_status = "pending";
};

// An unlocked, migrated vault whose rows are written by SQL, and a dispatcher holding the
// statistics commands.
class StatsFixture : public ::testing::Test {
 protected:
  // The initialisers depend on the declaration order of the members below: dir_ before state_, and
  // app_ before dispatcher_. The lambda reads state_ when it is called.
  StatsFixture()
      : state_(make_test_app_state(dir_.str())),
        dispatcher_(
            registry(), [this] { return state_; }, app_) {}

  // Static, because it runs in the initialiser list, before the object is fully built.
  static tolvarek_desktop::commands::CommandRegistry registry() {
    tolvarek_desktop::commands::CommandRegistry r;
    tolvarek_desktop::commands::register_stats_commands(r);
    return r;
  }

  void SetUp() override {
    // The database must be in place before a lease can be taken from it.
    db_.emplace(unlock_migrated_test_state(*state_));
    conn_.emplace(db_->connection());
  }
  // Does nothing if a test has already released the lease.
  void TearDown() override { conn_.reset(); }

  struct Reply {
    bool ok = false;
    // The result when ok is true, otherwise the error.
    nlohmann::json value;
  };
  Reply call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    auto r = dispatcher_.run(name, args);
    return {r.ok, nlohmann::json(r.value)};
  }

  std::int64_t patient(bool deleted = false, std::optional<std::int64_t> mutuelle = std::nullopt) {
    auto st = conn().prepare(
        "INSERT INTO patient (legacy_id, first_name, last_name, deleted_at, mutuelle_sessions) VALUES (?1, 'p', 'q', "
        "?2, ?3)");
    // Names are the same for every patient, so the random legacy id is what tells rows apart.
    const std::string legacy = "patient-" + tolvarek_desktop::crypto::random_uuid_v4();
    st.bind(1, std::string_view(legacy));
    // Deletion is soft: the row stays in the table and only deleted_at is filled.
    if (deleted) {
      st.bind(2, std::string_view("2024-01-01T00:00:00+00:00"));
    } else {
      st.bind_null(2);
    }
    if (mutuelle) {
      st.bind(3, *mutuelle);
    } else {
      st.bind_null(3);
    }
    st.step();
    // The row id is kept per connection, so it must be read on the connection that ran the insert,
    // before another insert.
    return conn().last_insert_rowid();
  }

  std::int64_t tariff(std::optional<std::string> label, std::int64_t amount_minor, const std::string& currency = "EUR",
                      bool is_default = false, bool is_cancellation = false) {
    auto st = conn().prepare(
        "INSERT INTO tariff (legacy_id, label, amount, amount_minor, currency, is_active, is_default, is_cancellation, "
        "created_at) VALUES (?1, ?2, ?3, ?4, ?5, 1, ?6, ?7, '2024-01-01T00:00:00+00:00')");
    const std::string legacy = "tariff-" + tolvarek_desktop::crypto::random_uuid_v4();
    st.bind(1, std::string_view(legacy));
    if (label) {
      st.bind(2, std::string_view(*label));
    } else {
      st.bind_null(2);
    }
    // The decimal amount is derived from the minor one: 6000 gives 60.0 in EUR but 6000.0 in MGA,
    // which has no decimals.
    st.bind(3, static_cast<double>(amount_minor) / (currency == "MGA" ? 1.0 : 100.0));
    st.bind(4, amount_minor).bind(5, std::string_view(currency));
    st.bind(6, static_cast<std::int64_t>(is_default)).bind(7, static_cast<std::int64_t>(is_cancellation));
    st.step();
    return conn().last_insert_rowid();
  }

  std::int64_t session(const StatsSessionRow& row) {
    // The duration and the motive are literals, so they take no parameter number; keep this in
    // mind when adding a column.
    auto st = conn().prepare(
        "INSERT INTO session (legacy_id, patient_id, date_start, duration_min, modality, motive, status, "
        "payment_status, billing_status, currency, billed_amount_minor, tariff_amount_minor, tariff_id, "
        "billed_amount, tariff_amount) VALUES (?1, ?2, ?3, 50, ?4, 'follow_up', ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
        "?13)");
    const std::string legacy = "session-" + tolvarek_desktop::crypto::random_uuid_v4();
    st.bind(1, std::string_view(legacy)).bind(2, row.patient_id).bind(3, std::string_view(row.date_start));
    bind_text(st, 4, row.modality);
    st.bind(5, std::string_view(row.status));
    bind_text(st, 6, row.payment_status);
    bind_text(st, 7, row.billing_status);
    st.bind(8, std::string_view(row.currency));
    const double scale = row.currency == "MGA" ? 1.0 : 100.0;
    bind_int(st, 9, row.billed_minor);
    bind_int(st, 10, row.tariff_minor);
    bind_int(st, 11, row.tariff_id);
    if (row.billed_minor) {
      st.bind(12, static_cast<double>(*row.billed_minor) / scale);
    } else {
      st.bind_null(12);
    }
    if (row.tariff_minor) {
      st.bind(13, static_cast<double>(*row.tariff_minor) / scale);
    } else {
      st.bind_null(13);
    }
    st.step();
    return conn().last_insert_rowid();
  }

  // `count` copies of a row.
  void sessions(const StatsSessionRow& row, int count) {
    // Each copy gets its own legacy id and row. A count of zero or less inserts nothing.
    for (int i = 0; i < count; ++i) session(row);
  }

  tolvarek_desktop::db::Connection& conn() { return **conn_; }

  static tolvarek_desktop::services::session_stats::StatsPeriod period(const std::string& from, const std::string& to) {
    return {from, to};
  }
  static tolvarek_desktop::services::session_stats::StatsPeriod all_time() { return {}; }

  // Members are destroyed in reverse order, so the lease goes first, then the database and the
  // state, and the directory last.
  TempDir dir_;
  std::shared_ptr<tolvarek_desktop::AppState> state_;
  RecordingAppHandle app_;
  tolvarek_desktop::commands::Dispatcher dispatcher_;
  std::optional<tolvarek_desktop::db::Database> db_;
  std::optional<tolvarek_desktop::db::Database::Lease> conn_;

 private:
  // Taken by reference, so the bound view points into the caller's string, which is still alive
  // when the statement steps. An empty optional becomes NULL; an empty string stays text.
  static void bind_text(tolvarek_desktop::db::Statement& st, int index, const std::optional<std::string>& v) {
    if (v) {
      st.bind(index, std::string_view(*v));
    } else {
      st.bind_null(index);
    }
  }
  static void bind_int(tolvarek_desktop::db::Statement& st, int index, std::optional<std::int64_t> v) {
    if (v) {
      st.bind(index, *v);
    } else {
      st.bind_null(index);
    }
  }
};

}  // namespace tolvarek_test
