/*
 * Gives the tariff tests a vault to work on, a short way to run commands in it, and SQL helpers to
 * seed and read rows behind the commands' back. A test usually creates a tariff through the
 * dispatcher, adds sessions to it with plain inserts, runs the command under test, and compares
 * the reply and table dumps taken before and after. Inputs are built as a complete JSON object
 * with a patch laid over it, so a test names just the fields it cares about. The helpers take
 * their own connection from the shared database for each call.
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
#include "support/vault_fixture.h"

namespace tolvarek_test {

// The state of a seeded session row; the defaults make an open EUR session at 60.
struct SessionRow {
  // An empty optional is stored as SQL NULL by add_session, which is a different case from any
  // status text.
  std::optional<std::string> status = "completed";
  std::optional<std::string> payment_status = "unpaid";
  std::optional<std::string> billing_status = "pending";
  std::string currency = "EUR";
  // The two amounts are stored as given and neither is derived from the other. A row in another
  // currency sets both: 60 EUR is 60 and 6000, while 40000 MGA is 40000 and 40000.
  double tariff_amount = 60;
  std::int64_t tariff_amount_minor = 6000;
  std::string date_start = "2025-03-01T10h00";
};

// An unlocked, fully migrated vault with the tariff and payment-method commands, and SQL
// helpers to seed sessions (the session commands live elsewhere) and read rows back.
class TariffFixture : public VaultFixture<tolvarek_desktop::commands::register_tariff_commands,
                                          tolvarek_desktop::commands::register_payment_method_commands> {
 protected:
  // On failure value holds the error JSON instead of the result, so a test can compare it directly
  // without looking at ok.
  struct Reply {
    bool ok = false;
    nlohmann::json value;
  };
  Reply call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    auto r = dispatcher_.run(name, args);
    return {r.ok, nlohmann::json(r.value)};
  }

  // Every key of CreateTariffInput, as the interface sends it; `patch` replaces some.
  static nlohmann::json tariff_input(nlohmann::json patch = nlohmann::json::object()) {
    nlohmann::json input = {{"label", "Séance"},        {"invoice_label", nullptr}, {"amount", 60},
                            {"amount_minor", 6000},     {"currency", "EUR"},        {"is_active", true},
                            {"is_cancellation", false}, {"is_default", false}};
    // The patch may also add keys that the base lacks, such as an id to form an update input. A
    // patched amount leaves amount_minor at 6000; creation still answers with the minor amount
    // computed from amount.
    for (auto it = patch.begin(); it != patch.end(); ++it) input[it.key()] = it.value();
    return input;
  }

  // Creates through the command; the new item (the test fails otherwise).
  nlohmann::json create(nlohmann::json patch = nlohmann::json::object()) {
    // EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns one. After a failure the caller receives the error JSON.
    auto r = call("create_tariff", {{"input", tariff_input(std::move(patch))}});
    EXPECT_TRUE(r.ok) << r.value.dump();
    return r.value;
  }

  // The UpdateTariffInput of a listed item, with `patch` applied.
  static nlohmann::json update_input(const nlohmann::json& item, nlohmann::json patch = nlohmann::json::object()) {
    nlohmann::json input = {{"id", item.at("id")},
                            {"label", item.at("label")},
                            {"invoice_label", item.at("invoice_label")},
                            {"amount", item.at("amount")},
                            {"amount_minor", item.at("amount_minor")},
                            {"currency", item.at("currency")},
                            {"is_active", item.at("is_active")},
                            {"is_cancellation", item.at("is_cancellation")},
                            {"is_default", item.at("is_default")}};
    // Fields outside the patch keep the item's values from the time it was read. Reusing an old
    // item therefore also sends its old amount and currency again.
    for (auto it = patch.begin(); it != patch.end(); ++it) input[it.key()] = it.value();
    return input;
  }

  std::int64_t built_in_id() { return scalar("SELECT id FROM tariff WHERE legacy_id = 'default-cancellation-tariff'"); }

  std::int64_t scalar(const std::string& sql) {
    auto c = db_->connection();
    auto st = c->prepare(sql);
    // The query must give at least one row, because the result of step is not looked at.
    st.step();
    return st.column_int64(0);
  }

  // Every row of the table in id order as one JSON text: the "nothing written" checks.
  std::string dump_table(const std::string& table) {
    auto c = db_->connection();
    auto rows = c->prepare("SELECT * FROM " + table + " ORDER BY rowid");
    nlohmann::json out = nlohmann::json::array();
    int columns = 0;
    {
      // The column count is read from the schema, so the dump also covers columns that later
      // migrations add.
      auto probe = c->prepare("SELECT COUNT(*) FROM pragma_table_info('" + table + "')");
      probe.step();
      columns = static_cast<int>(probe.column_int64(0));
    }
    while (rows.step()) {
      nlohmann::json row = nlohmann::json::array();
      for (int i = 0; i < columns; ++i) {
        // NULL stays apart from an empty text. Other values are read as text, so the number 1 and
        // the text '1' look the same in a dump.
        row.push_back(rows.column_is_null(i) ? nlohmann::json() : nlohmann::json(rows.column_text(i)));
      }
      out.push_back(row);
    }
    return out.dump();
  }
  // Creating, re-pricing and deleting a tariff touch both tables, so a half-done write shows in
  // one of them.
  std::string tariff_state() { return dump_table("tariff") + dump_table("tariff_price_history"); }

  std::int64_t add_patient() {
    auto c = db_->connection();
    auto st = c->prepare(
        "INSERT INTO patient (legacy_id, first_name, last_name, created_at, updated_at, mutuelle_sessions) "
        "VALUES (?1, 'Jean', 'DUPONT', '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00', 0)");
    const std::string legacy = "patient-" + tolvarek_desktop::crypto::random_uuid_v4();
    st.bind(1, std::string_view(legacy));
    st.step();
    // SQLite keeps the last row id per connection, so it has to be read from the connection that
    // did the insert.
    return c->last_insert_rowid();
  }

  // One session row naming the tariff, as the session commands store it.
  std::int64_t add_session(std::int64_t tariff_id, const SessionRow& s = {}) {
    // The first session creates the patient and later ones share it, since the tests look at
    // tariffs and not at patients.
    if (!patient_id_) patient_id_ = add_patient();
    auto c = db_->connection();
    auto st = c->prepare(
        "INSERT INTO session (legacy_id, patient_id, date_start, duration_min, modality, motive, status, "
        "payment_status, billing_status, tariff_id, currency, tariff_amount, tariff_amount_minor, updated_at) "
        "VALUES (?1, ?2, ?10, 50, 'in_person', 'follow_up', ?3, ?4, ?5, ?6, ?7, ?8, ?9, 'before')");
    // The row starts with updated_at = 'before', a marker that no clock produces. Any write that
    // stamps the row replaces it. The named string also outlives the view bound below.
    const std::string legacy = "session-" + tolvarek_desktop::crypto::random_uuid_v4();
    st.bind(1, std::string_view(legacy)).bind(2, *patient_id_);
    auto bind_opt = [&](int i, const std::optional<std::string>& v) {
      if (v) st.bind(i, std::string_view(*v));
      else st.bind_null(i);
    };
    bind_opt(3, s.status);
    bind_opt(4, s.payment_status);
    bind_opt(5, s.billing_status);
    st.bind(6, tariff_id).bind(7, std::string_view(s.currency));
    st.bind(8, s.tariff_amount).bind(9, s.tariff_amount_minor);
    st.bind(10, std::string_view(s.date_start));
    st.step();
    return c->last_insert_rowid();
  }

  // Stays empty until the first add_session of the test.
  std::optional<std::int64_t> patient_id_;
};

}  // namespace tolvarek_test
