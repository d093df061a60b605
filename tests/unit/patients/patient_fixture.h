/*
 * Gives patient tests a ready vault in which they act through named commands and reach into the
 * database where a command is not enough. A test creates its patients first, then adds sessions
 * and notes with the returned ids. Those rows are written with plain SQL and pass through no
 * command checks, so a test can set up states directly.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "crypto/uuid.h"
#include "database/database.h"
#include "services/patients/patient_query.h"
#include "support/vault_fixture.h"

namespace tolvarek_test {

// An unlocked, fully migrated vault and a dispatcher holding the patient and patient-search commands.
class PatientFixture : public VaultFixture<tolvarek_desktop::commands::register_patient_commands,
                                           tolvarek_desktop::commands::register_search_commands> {
 protected:
  // A reply with its value as a plain document (member order dropped) and as sent (`raw`).
  struct Reply {
    bool ok = false;
    nlohmann::json value;
    nlohmann::ordered_json raw;
  };
  // Without args the command receives an empty object, not null. A refused command comes back with
  // ok false and does not fail the test by itself.
  Reply call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    auto r = dispatcher_.run(name, args);
    return {r.ok, nlohmann::json(r.value), r.value};
  }

 public:
  // Every key present, as the interface sends the record.
  static nlohmann::json valid_input() {
    // The two names hold text and the session quota is 0; the other keys are null, so a test
    // states just the fields it cares about.
    return {{"first_name", "jean"},
            {"last_name", "dupont"},
            {"civility", nullptr},
            {"preferred_first_name", nullptr},
            {"default_tariff_id", nullptr},
            {"mutuelle_sessions", 0},
            {"email", nullptr},
            {"phone", nullptr},
            {"sex", nullptr},
            {"birth_date", nullptr},
            {"address_number", nullptr},
            {"address_type", nullptr},
            {"address_street", nullptr},
            {"address_postal_code", nullptr},
            {"address_city", nullptr},
            {"address_complement", nullptr},
            {"notes", nullptr},
            {"expected_currency", nullptr}};
  }

 protected:
  // Creates through the command and returns the new id (fails the test otherwise).
  std::int64_t create(nlohmann::json patch = nlohmann::json::object()) {
    nlohmann::json input = valid_input();
    // Replaces whole members by key: {"last_name", "busy"} takes the place of "dupont" and leaves
    // first_name as "jean". A null in the patch is written as null, not skipped.
    for (auto it = patch.begin(); it != patch.end(); ++it) input[it.key()] = it.value();
    auto r = call("create_patient", {{"input", input}});
    EXPECT_TRUE(r.ok) << r.value.dump();
    // EXPECT does not stop the test, so after a refusal the caller carries on with -1 as the id.
    return r.ok ? r.value.at("id").get<std::int64_t>() : -1;
  }

  // Meant for queries that return a row, such as a COUNT: the result of step is not looked at, and
  // the first column is read as an integer.
  std::int64_t scalar(const std::string& sql) {
    auto c = db_->connection();
    auto st = c->prepare(sql);
    st.step();
    return st.column_int64(0);
  }

  // One session row; `date_start` in the stored form "%Y-%m-%dT%Hh%M".
  std::int64_t add_session(std::int64_t patient_id, const std::string& date_start,
                           const std::string& status = "completed", const std::string& billing_status = "pending",
                           const std::string& payment_status = "unpaid", std::optional<double> billed = std::nullopt,
                           const std::string& motive = "follow_up") {
    // Kept in a local because the row id at the end must come from the connection that ran the
    // insert.
    auto c = db_->connection();
    // The placeholders follow the column list, not the parameter list: payment_status is ?6 and
    // billing_status ?7, though the method takes them the other way round. ?8 feeds two columns,
    // the amount and its hundredths, so 60.5 is stored along with 6050.
    auto st = c->prepare(
        "INSERT INTO session (legacy_id, patient_id, date_start, duration_min, modality, motive, status, "
        "payment_status, billing_status, billed_amount, billed_amount_minor) "
        "VALUES (?1, ?2, ?3, 50, 'in_person', ?4, ?5, ?6, ?7, ?8, CAST(ROUND(?8 * 100) AS INTEGER))");
    // A named string, so that the view bound below still points at live bytes when step runs.
    const std::string legacy = "session-" + tolvarek_desktop::crypto::random_uuid_v4();
    st.bind(1, std::string_view(legacy)).bind(2, patient_id).bind(3, std::string_view(date_start));
    st.bind(4, std::string_view(motive)).bind(5, std::string_view(status)).bind(6, std::string_view(payment_status));
    st.bind(7, std::string_view(billing_status));
    if (billed) {
      st.bind(8, *billed);
    } else {
      // Leaves both amount columns NULL, since the product, ROUND and CAST of NULL are NULL in
      // SQLite.
      st.bind_null(8);
    }
    st.step();
    return c->last_insert_rowid();
  }

  // The caller must pass the patient who owns the session, as the pair is not compared here. The
  // date 0, the hash 'h' and 'now' are fixed fillers: 'now' is stored as that word, not as a time.
  void add_note(std::int64_t session_id, std::int64_t patient_id, const std::string& content) {
    auto c = db_->connection();
    auto st = c->prepare(
        "INSERT INTO session_note (legacy_id, session_id, patient_id, session_date, content_raw, content_hash, "
        "created_at, updated_at) VALUES (?1, ?2, ?3, 0, ?4, 'h', 'now', 'now')");
    const std::string legacy = "note-" + tolvarek_desktop::crypto::random_uuid_v4();
    st.bind(1, std::string_view(legacy)).bind(2, session_id).bind(3, patient_id).bind(4, std::string_view(content));
    st.step();
  }

  // Reads the clock on each call, so keep the result in a variable when several dates must share a
  // year.
  static std::string this_local_year() {
    return tolvarek_desktop::services::year_text(
        tolvarek_desktop::services::local_calendar_year(std::chrono::system_clock::now()));
  }
};

}  // namespace tolvarek_test
