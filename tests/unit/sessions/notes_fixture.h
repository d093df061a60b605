#pragma once

#include <cstdint>
#include <string>

#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "session_fixture.h"

namespace tolvarek_test {

// The session fixture with the note and concept commands on a dispatcher of their own.
class NotesFixture : public SessionFixture {
 protected:
  NotesFixture()
      : notes_dispatcher_(
            notes_registry(), [this] { return state_; }, app_) {}

  static tolvarek_desktop::commands::CommandRegistry notes_registry() {
    tolvarek_desktop::commands::CommandRegistry r;
    tolvarek_desktop::commands::register_session_note_commands(r);
    tolvarek_desktop::commands::register_concept_commands(r);
    return r;
  }

  Reply run(const std::string& name, const nlohmann::json& args) {
    auto r = notes_dispatcher_.run(name, args);
    return {r.ok, nlohmann::json(r.value)};
  }

  Reply save_note(std::int64_t session_id, const std::string& content) {
    return run("update_session_note", {{"input", {{"session_id", session_id}, {"content_raw", content}}}});
  }

  // A patient with one session, as the note tests start.
  std::int64_t session_of_new_patient(std::int64_t* patient_out = nullptr) {
    const auto patient = add_patient();
    if (patient_out) *patient_out = patient;
    return add_session(patient, Row{});
  }

  std::int64_t count(const std::string& table) { return scalar("SELECT COUNT(*) FROM " + table); }

  tolvarek_desktop::commands::Dispatcher notes_dispatcher_;
};

}  // namespace tolvarek_test
