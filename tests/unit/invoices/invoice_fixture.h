/*
 * Sets up the ground on which invoice tests run commands and inspect what they leave behind.
 * Construction lays out folders inside one test directory and builds a dispatcher over a shared
 * application state, then SetUp unlocks the vault and keeps its database in db_. A test seeds
 * patients, tariffs and sessions straight through SQL, runs a command by name, and reads the
 * outcome back from the reply, the tables or the files. The SQL helpers and unlock dereference
 * db_, so they work only once SetUp has run.
 */
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "app/app_state.h"
#include "app/vault_session.h"
#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "crypto/uuid.h"
#include "database/database.h"
#include "support/fake_app_handle.h"
#include "support/test_app_state.h"
#include "test_env.h"

namespace tolvarek_test {

// An unlocked, migrated vault with the invoice commands; the configuration folder, the home
// folder and the temporary folder all live in the test's own directory.
class InvoiceFixture : public ::testing::Test {
 protected:
  // Creates home and tmp up front but not the config folder, which write_file makes when a test
  // first stores settings there.
  InvoiceFixture()
      : app_((dir_.path() / "data").string(), (dir_.path() / "config").string()),
        state_(make_test_app_state(dir_.str())),
        dispatcher_(
            registry(), [this] { return state_; }, app_) {
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(tmp());
    app_.set_home_dir(home().string());
    app_.set_temp_dir(tmp().string());
  }

  // Static because it runs in the constructor's initializer list, before dispatcher_ and db_
  // exist.
  static tolvarek_desktop::commands::CommandRegistry registry() {
    tolvarek_desktop::commands::CommandRegistry r;
    tolvarek_desktop::commands::register_invoice_settings_commands(r);
    tolvarek_desktop::commands::register_invoice_numbering_commands(r);
    tolvarek_desktop::commands::register_invoice_commands(r);
    return r;
  }

  // A derived fixture that overrides this must call it before seeding any row.
  void SetUp() override { db_.emplace(unlock_migrated_test_state(*state_)); }

  std::filesystem::path home() const { return dir_.path() / "home"; }
  std::filesystem::path tmp() const { return dir_.path() / "tmp"; }
  std::filesystem::path settings_file() const { return dir_.path() / "config" / "invoice_setting.json"; }

  struct Reply {
    bool ok = false;
    nlohmann::json value;
  };
  // A refused command comes back as ok = false with its error object in value, so a test can
  // compare the exact refusal, such as {"ValidationError": reason}.
  Reply call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    auto r = dispatcher_.run(name, args);
    return {r.ok, nlohmann::json(r.value)};
  }

  void lock() { state_->lock(); }
  // Opens the session again on the database SetUp stored, so rows seeded before lock() are still
  // the ones in use.
  void unlock() { tolvarek_desktop::app::open_session(*state_, *db_); }

  // A NULL in the first column gives -1, which suits counts and ids but cannot be told from a
  // stored -1.
  std::int64_t scalar(const std::string& sql) {
    auto c = db_->connection();
    auto st = c->prepare(sql);
    EXPECT_TRUE(st.step()) << sql;
    return st.column_is_null(0) ? -1 : st.column_int64(0);
  }
  // No row and a NULL column both give nullopt, so a mistyped id looks the same as a session
  // without an invoice number.
  std::optional<std::string> text(const std::string& sql) {
    auto c = db_->connection();
    auto st = c->prepare(sql);
    if (!st.step() || st.column_is_null(0)) return std::nullopt;
    return st.column_text(0);
  }
  void exec(const std::string& sql) { db_->connection()->exec(sql); }

  std::int64_t add_patient(const std::string& first = "Jean", const std::string& last = "Dupont",
                           const std::string& email = "jean@example.org") {
    auto c = db_->connection();
    auto st = c->prepare(
        "INSERT INTO patient (legacy_id, first_name, last_name, email, mutuelle_sessions, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, 0, 'now', 'now')");
    // The random part lets a test call this repeatedly with the default names and still get
    // distinct legacy ids.
    const std::string legacy = "patient-" + tolvarek_desktop::crypto::random_uuid_v4();
    st.bind(1, std::string_view(legacy)).bind(2, std::string_view(first)).bind(3, std::string_view(last));
    st.bind(4, std::string_view(email));
    st.step();
    // SQLite keeps the last row id per connection, so it is read from the connection that ran the
    // insert, before any other insert.
    return c->last_insert_rowid();
  }

  std::int64_t add_tariff(double amount = 60.0, const std::string& label = "C1",
                          const std::optional<std::string>& invoice_label = std::nullopt, bool is_default = false) {
    auto c = db_->connection();
    auto st = c->prepare(
        "INSERT INTO tariff (legacy_id, label, amount, amount_minor, currency, is_active, is_cancellation, "
        "is_default, invoice_label, created_at) VALUES (?1, ?2, ?3, ?4, 'EUR', 1, 0, ?5, ?6, 'now')");
    const std::string legacy = "tariff-" + tolvarek_desktop::crypto::random_uuid_v4();
    st.bind(1, std::string_view(legacy)).bind(2, std::string_view(label)).bind(3, amount);
    st.bind(4, static_cast<std::int64_t>(amount * 100)).bind(5, std::int64_t{is_default});
    if (invoice_label) {
      st.bind(6, std::string_view(*invoice_label));
    } else {
      st.bind_null(6);
    }
    st.step();
    return c->last_insert_rowid();
  }

  // Tests fill this with designated initializers, which C++ requires in declaration order: moving
  // a field can stop them compiling. An empty optional is stored as NULL, not as zero or an empty
  // string.
  struct Row {
    std::string date_start = "2026-03-05T14h30";
    std::optional<std::int64_t> tariff_id;
    std::optional<std::string> invoice_number;
    std::optional<double> billed_amount;
    std::optional<double> tariff_amount = 60.0;
    std::string currency = "EUR";
    std::optional<std::string> payment_status = "unpaid";
  };
  // Status is fixed to completed and billing to pending; a test needing another state updates the
  // row afterwards with exec. Placeholders are numbered, not in column order: ?9, the payment
  // status, comes before ?4 in the SQL, so the bind numbers must follow the text.
  std::int64_t add_session(std::int64_t patient_id, const Row& row) {
    auto c = db_->connection();
    auto st = c->prepare(
        "INSERT INTO session (legacy_id, patient_id, date_start, duration_min, modality, motive, status, "
        "payment_status, billing_status, tariff_id, invoice_number, billed_amount, tariff_amount, currency, "
        "created_at, updated_at, billed_amount_minor, tariff_amount_minor) VALUES (?1, ?2, ?3, 45, 'in_person', "
        "'follow_up', 'completed', ?9, 'pending', ?4, ?5, ?6, ?7, ?8, 'then', 'then', ?10, ?11)");
    const std::string legacy = "session-" + tolvarek_desktop::crypto::random_uuid_v4();
    st.bind(1, std::string_view(legacy)).bind(2, patient_id).bind(3, std::string_view(row.date_start));
    if (row.tariff_id) {
      st.bind(4, *row.tariff_id);
    } else {
      st.bind_null(4);
    }
    if (row.invoice_number) {
      st.bind(5, std::string_view(*row.invoice_number));
    } else {
      st.bind_null(5);
    }
    if (row.billed_amount) {
      st.bind(6, *row.billed_amount);
    } else {
      st.bind_null(6);
    }
    if (row.tariff_amount) {
      st.bind(7, *row.tariff_amount);
    } else {
      st.bind_null(7);
    }
    st.bind(8, std::string_view(row.currency));
    if (row.payment_status) {
      st.bind(9, std::string_view(*row.payment_status));
    } else {
      st.bind_null(9);
    }
    // The minor units beside each amount, as the application writes them.
    for (const auto& [param, amount] : {std::pair{10, row.billed_amount}, std::pair{11, row.tariff_amount}}) {
      if (amount) {
        // Rounding matters because a product can fall just under the whole cent: 0.29 * 100 is
        // 28.999999999999996 in binary floating point, which rounds to 29 where a bare cast would
        // give 28.
        st.bind(param, static_cast<std::int64_t>(std::llround(*amount * 100)));
      } else {
        st.bind_null(param);
      }
    }
    st.step();
    return c->last_insert_rowid();
  }

  // Binary mode keeps bytes unchanged for exact comparison. A file that cannot be opened reads as
  // an empty string, so check existence separately where that matters.
  static std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Replaces existing content; the stream closes on return, so a command run next sees the whole
  // text.
  static void write_file(const std::filesystem::path& p, const std::string& content) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << content;
  }

  // Declaration order is construction order: app_ and state_ take their paths from dir_, so it
  // must stay first. Destruction runs backwards, releasing db_ before state_ and dir_ last.
  TempDir dir_;
  RecordingAppHandle app_;
  std::shared_ptr<tolvarek_desktop::AppState> state_;
  tolvarek_desktop::commands::Dispatcher dispatcher_;
  std::optional<tolvarek_desktop::db::Database> db_;
};

}  // namespace tolvarek_test
