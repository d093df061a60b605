/*
 * Gives import tests a temporary vault to work on, a dispatcher to run commands as the app would,
 * and SQL helpers to seed rows and read them back. Commands reach the vault through state_, while
 * the helpers use db_, which stays empty until SetUp has unlocked and migrated the vault. A
 * derived fixture therefore calls this SetUp before it seeds anything. The insert helpers return
 * row ids, which tests pass on to later inserts or to command arguments.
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
#include "support/fake_app_handle.h"
#include "support/test_app_state.h"
#include "test_env.h"

namespace tolvarek_test {

// An unlocked, migrated vault and a dispatcher holding the import commands.
class ImportFixture : public ::testing::Test {
 protected:
  // Members are built in declaration order, not in the order written here: dir_ must exist before
  // state_ is made in it, and app_ before dispatcher_ takes it. The lambda hands out state_ when
  // it is called.
  ImportFixture()
      : state_(make_test_app_state(dir_.str())),
        dispatcher_(
            registry(), [this] { return state_; }, app_) {}

  static tolvarek_desktop::commands::CommandRegistry registry() {
    tolvarek_desktop::commands::CommandRegistry r;
    tolvarek_desktop::commands::register_import_commands(r);
    return r;
  }

  // Fills db_, which the helpers below dereference without a check.
  void SetUp() override { db_.emplace(unlock_migrated_test_state(*state_)); }

  struct Reply {
    bool ok = false;
    nlohmann::json value;
  };
  Reply call(const std::string& name, const nlohmann::json& args) {
    auto r = dispatcher_.run(name, args);
    return {r.ok, nlohmann::json(r.value)};
  }

  // Ignores the result of the step, so the query has to yield a row, as COUNT(*) does.
  std::int64_t scalar(const std::string& sql) {
    auto c = db_->connection();
    auto st = c->prepare(sql);
    st.step();
    return st.column_int64(0);
  }
  std::string text(const std::string& sql) {
    auto c = db_->connection();
    auto st = c->prepare(sql);
    // A query without rows and a NULL column give the same "<null>", so a comparison with it
    // cannot tell them apart.
    if (!st.step() || st.column_is_null(0)) return "<null>";
    return st.column_text(0);
  }
  void exec(const std::string& sql) { db_->connection()->exec(sql); }

  std::int64_t add_patient(const std::string& first, const std::string& last,
                           std::optional<std::string> birth = std::nullopt,
                           std::optional<std::string> email = std::nullopt,
                           std::optional<std::string> phone = std::nullopt) {
    auto c = db_->connection();
    auto st = c->prepare(
        "INSERT INTO patient (legacy_id, first_name, last_name, birth_date, email, phone, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'then', 'then')");
    // A random id keeps repeated inserts distinct. It is a named local because the bound view must
    // stay valid until the step.
    const std::string legacy = "patient-" + tolvarek_desktop::crypto::random_uuid_v4();
    st.bind(1, std::string_view(legacy)).bind(2, std::string_view(first)).bind(3, std::string_view(last));
    const auto opt = [&](int i, const std::optional<std::string>& v) {
      if (v) st.bind(i, std::string_view(*v));
      else st.bind_null(i);
    };
    opt(4, birth);
    opt(5, email);
    opt(6, phone);
    st.step();
    return c->last_insert_rowid();
  }

  std::int64_t add_tariff(const std::string& label, double amount, bool cancellation = false, bool is_default = false,
                          bool active = true) {
    auto c = db_->connection();
    auto st = c->prepare(
        "INSERT INTO tariff (legacy_id, label, amount, amount_minor, currency, is_active, is_cancellation, "
        "is_default, created_at) VALUES (?1, ?2, ?3, ?4, 'EUR', ?5, ?6, ?7, 'then')");
    const std::string legacy = "tariff-" + tolvarek_desktop::crypto::random_uuid_v4();
    st.bind(1, std::string_view(legacy)).bind(2, std::string_view(label)).bind(3, amount);
    // Adds half a cent and truncates, which rounds amounts of zero or more: 0.29 * 100 falls just
    // under 29, and 29.49 still becomes 29.
    st.bind(4, static_cast<std::int64_t>(amount * 100 + 0.5)).bind(5, std::int64_t{active});
    st.bind(6, std::int64_t{cancellation}).bind(7, std::int64_t{is_default});
    st.step();
    return c->last_insert_rowid();
  }

  // Copies both amounts from the tariff row at insert time, so a later change of the tariff leaves
  // the session's price alone. Without a tariff ?5 is NULL, the subqueries match no row and both
  // amounts are NULL.
  std::int64_t add_session(std::int64_t patient_id, const std::string& date_start,
                           const std::string& billing_status = "pending", std::optional<std::int64_t> tariff = {}) {
    auto c = db_->connection();
    auto st = c->prepare(
        "INSERT INTO session (legacy_id, patient_id, date_start, duration_min, modality, motive, status, "
        "payment_status, billing_status, tariff_id, tariff_amount, tariff_amount_minor) "
        "VALUES (?1, ?2, ?3, 50, 'in_person', 'follow_up', 'completed', 'unpaid', ?4, ?5, "
        "(SELECT amount FROM tariff WHERE id = ?5), (SELECT amount_minor FROM tariff WHERE id = ?5))");
    const std::string legacy = "session-" + tolvarek_desktop::crypto::random_uuid_v4();
    st.bind(1, std::string_view(legacy)).bind(2, patient_id).bind(3, std::string_view(date_start));
    st.bind(4, std::string_view(billing_status));
    if (tariff) st.bind(5, *tariff);
    else st.bind_null(5);
    st.step();
    return c->last_insert_rowid();
  }

  // The three tariffs a Doctolib import asks for: honoured and no-show ones of the test's own,
  // and the vault's built-in cancellation tariff.
  struct DoctolibTariffs {
    std::int64_t honored = 0, no_show = 0, cancelled = 0;
  };
  DoctolibTariffs add_doctolib_tariffs() {
    return {add_tariff("Séance", 60, false, true), add_tariff("Absence", 30, true, true),
            scalar("SELECT id FROM tariff WHERE legacy_id = 'default-cancellation-tariff'")};
  }
  // The `input` of doctolib_import_csv with those tariffs, honoured sessions marked paid.
  static nlohmann::json doctolib_import_input(const DoctolibTariffs& tariffs, const std::string& csv,
                                              nlohmann::json resolutions, const std::string& upcoming) {
    return {{"input",
             {{"csv_content", csv},
              {"honored_tariff_id", tariffs.honored},
              {"no_show_tariff_id", tariffs.no_show},
              {"cancelled_tariff_id", tariffs.cancelled},
              {"mark_honored_as_paid", true},
              {"upcoming_status_action", upcoming},
              {"resolutions", std::move(resolutions)}}}};
  }

  // Declared first, hence destroyed last: the folder outlives the state and the database that use
  // it.
  TempDir dir_;
  std::shared_ptr<tolvarek_desktop::AppState> state_;
  RecordingAppHandle app_;
  tolvarek_desktop::commands::Dispatcher dispatcher_;
  std::optional<tolvarek_desktop::db::Database> db_;
};

}  // namespace tolvarek_test
