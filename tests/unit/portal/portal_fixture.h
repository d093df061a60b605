/*
 * Lets a test seed patient and session rows through SQL, run a portal command by name with JSON
 * arguments, and read back what the command stored. Commands and helpers work on the same
 * application state, so the seeded rows are the ones a command finds. SetUp has to run before the
 * row helpers: it saves the online session and fills db_, which they dereference.
 */
#pragma once

// A vault with its patients and sessions, the portal commands behind a dispatcher, and the
// loopback stand-in of the online service with a signed-in account.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "crypto/uuid.h"
#include "services/account/local_config.h"
#include "support/fake_app_handle.h"
#include "support/loopback_service.h"
#include "support/test_app_state.h"
#include "test_env.h"

namespace tolvarek_test {

class PortalCommands : public ::testing::Test {
 protected:
  // Members are initialised in declaration order: state_ uses dir_, app_ and service_, so these
  // must stay declared above it. The lambda reads state_ at each call through this.
  PortalCommands()
      : app_((dir_.path() / "data").string(), (dir_.path() / "config").string()),
        state_(make_test_app_state(dir_.str(), &app_, service_.base(), service_.base() + "/")),
        dispatcher_(
            registry(), [this] { return state_; }, app_) {}

  static tolvarek_desktop::commands::CommandRegistry registry() {
    tolvarek_desktop::commands::CommandRegistry r;
    tolvarek_desktop::commands::register_portal_commands(r);
    return r;
  }

  void SetUp() override {
    // A truthy result here means the save failed. The token comes back in the tests as "Bearer
    // tok".
    ASSERT_FALSE(tolvarek_desktop::services::persist_oauth_session(app_, "tok", std::string("ref"), std::nullopt));
    db_.emplace(unlock_migrated_test_state(*state_));
  }

  std::int64_t add_patient(const std::optional<std::string>& email,
                           const std::string& created_at = "2024-01-15T09:30:00.123+00:00") {
    auto c = db_->connection();
    auto st = c->prepare(
        "INSERT INTO patient (legacy_id, first_name, last_name, email, mutuelle_sessions, created_at, updated_at) "
        "VALUES (?1, 'Zoé', 'Arnaud', ?2, 0, ?3, 'now')");
    // Bound as a view, so the string needs a name that lives until step().
    const std::string legacy = "patient-" + tolvarek_desktop::crypto::random_uuid_v4();
    st.bind(1, std::string_view(legacy));
    if (email) st.bind(2, std::string_view(*email));
    else st.bind_null(2);
    st.bind(3, std::string_view(created_at));
    st.step();
    return c->last_insert_rowid();
  }
  void add_session(std::int64_t patient, const std::string& start, const char* modality, const char* status,
                   const std::optional<std::string>& invoice) {
    auto c = db_->connection();
    auto st = c->prepare(
        "INSERT INTO session (legacy_id, patient_id, date_start, duration_min, modality, motive, status, "
        "payment_status, invoice_number, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, 50, ?4, 'follow_up', ?5, 'unpaid', ?6, 'then', 'then')");
    const std::string legacy = "session-" + tolvarek_desktop::crypto::random_uuid_v4();
    st.bind(1, std::string_view(legacy)).bind(2, patient).bind(3, std::string_view(start));
    st.bind(4, std::string_view(modality)).bind(5, std::string_view(status));
    // NULL and an empty invoice number stay distinct, because the push sends them differently.
    if (invoice) st.bind(6, std::string_view(*invoice));
    else st.bind_null(6);
    st.step();
  }
  std::optional<std::string> patient_text(std::int64_t id, const char* column) {
    auto c = db_->connection();
    // SQL parameters stand for values only, so the column name is joined into the text.
    auto st = c->prepare(std::string("SELECT ") + column + " FROM patient WHERE id = ?1");
    st.bind(1, id);
    // A missing row and a NULL column both give nullopt.
    if (!st.step() || st.column_is_null(0)) return std::nullopt;
    return st.column_text(0);
  }
  tolvarek_desktop::commands::CommandReply run(const char* name, const nlohmann::json& args) {
    return dispatcher_.run(name, args);
  }

  TempDir dir_;
  LoopbackService service_;
  RecordingAppHandle app_;
  std::shared_ptr<tolvarek_desktop::AppState> state_;
  tolvarek_desktop::commands::Dispatcher dispatcher_;
  // Empty until SetUp; declared last, so it is destroyed before state_.
  std::optional<tolvarek_desktop::db::Database> db_;
};

}  // namespace tolvarek_test
