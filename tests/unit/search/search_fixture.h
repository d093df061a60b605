#pragma once

#include <memory>
#include <string>

#include "../sessions/notes_fixture.h"
#include "services/search/search_index.h"
#include "services/search/search_worker.h"
#include "services/search/vector_index.h"

namespace tolvarek_test {

// The notes fixture with the search commands and a full-text index beside its vault.
class SearchFixture : public NotesFixture {
 protected:
  SearchFixture()
      : search_dispatcher_(
            search_registry(), [this] { return state_; }, app_) {}

  static tolvarek_desktop::commands::CommandRegistry search_registry() {
    tolvarek_desktop::commands::CommandRegistry r;
    tolvarek_desktop::commands::register_search_commands(r);
    return r;
  }

  void SetUp() override {
    NotesFixture::SetUp();
    auto opened = tolvarek_desktop::services::SearchIndex::open_or_create(*db_, state_->db_path);
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    index_ = opened.value();
  }

  // A vector index of the tests' own, for the batches run by hand (the session's is the unlock's).
  tolvarek_desktop::services::VectorIndex vector_index_;

  Reply search(const std::string& name, const std::string& query) {
    auto r = search_dispatcher_.run(name, {{"query", query}});
    return {r.ok, nlohmann::json(r.value)};
  }

  // A patient, a session and its saved note; answers the note id.
  std::int64_t note_for(const std::string& first, const std::string& last, const std::string& text,
                        std::int64_t* patient_out = nullptr, std::int64_t* session_out = nullptr) {
    const auto patient = add_patient(first, last);
    const auto session = add_session(patient, Row{});
    EXPECT_TRUE(save_note(session, text).ok);
    if (patient_out) *patient_out = patient;
    if (session_out) *session_out = session;
    return scalar("SELECT id FROM session_note WHERE session_id = " + std::to_string(session));
  }

  std::optional<std::string> apply(const std::vector<tolvarek_desktop::services::IndexEvent>& batch) {
    return tolvarek_desktop::services::process_batch(*db_, *index_, batch);
  }

  tolvarek_desktop::commands::Dispatcher search_dispatcher_;
  std::shared_ptr<tolvarek_desktop::services::SearchIndex> index_;
};

}  // namespace tolvarek_test
