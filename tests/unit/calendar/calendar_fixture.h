#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "services/calendar/sync/remote.h"
#include "sessions/session_fixture.h"

namespace tolvarek_test {

// The online service's calendar calls answered from memory, with every call recorded.
class MemoryCalendarRemote final : public tolvarek_desktop::services::calendar_sync::CalendarRemote {
 public:
  using SyncError = tolvarek_desktop::services::calendar_sync::CalendarSyncError;
  using ExportError = tolvarek_desktop::services::calendar_export::CalendarExportError;

  // Records the window first, so a fetch that ends in an error is still counted. The reply is
  // chosen after the hook has run, which lets the hook change the events or the error of the very
  // fetch that called it.
  tolvarek_desktop::services::calendar_sync::EventsResult fetch_events(std::string_view, std::string_view from,
                                                                       std::string_view to) override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex);
      windows.emplace_back(std::string(from), std::string(to));
      ++fetches;
      // The hook is copied under the lock and called outside it. std::mutex is not recursive, so a
      // hook that locks it, or calls the remote again, would otherwise deadlock.
      hook = on_fetch;
    }
    if (hook) hook();
    std::lock_guard lock(mutex);
    if (fetch_error) return *fetch_error;
    return events;
  }
  tolvarek_desktop::domain::Result<std::string, ExportError> push_sessions(
      std::string_view, const std::vector<tolvarek_types::ExportSessionSlot>& slots) override {
    std::lock_guard lock(mutex);
    // Stored before the error check: a refused push also uses up a number. After one refusal the
    // next push returns "token-2".
    pushed.push_back(slots);
    if (push_error) return *push_error;
    return "token-" + std::to_string(pushed.size());
  }
  tolvarek_desktop::domain::Result<void, ExportError> delete_sessions(std::string_view) override {
    std::lock_guard lock(mutex);
    ++withdrawals;
    if (withdraw_error) return *withdraw_error;
    return {};
  }

  std::mutex mutex;
  std::vector<tolvarek_types::ApiCalendarEvent> events;
  std::optional<SyncError> fetch_error;
  std::optional<ExportError> push_error;
  std::optional<ExportError> withdraw_error;
  std::function<void()> on_fetch;
  std::vector<std::pair<std::string, std::string>> windows;
  std::vector<std::vector<tolvarek_types::ExportSessionSlot>> pushed;
  int fetches = 0;
  int withdrawals = 0;
};

// Derives the uid and summary from the id: "e1" gives "e1@example" and "Event e1". The times are
// copied unchecked, so malformed ones can be passed too.
inline tolvarek_types::ApiCalendarEvent api_event(const std::string& id, const std::string& start,
                                                  const std::string& end, std::optional<std::int64_t> sequence = {},
                                                  bool all_day = false) {
  tolvarek_types::ApiCalendarEvent e;
  e.id = id;
  e.agenda_id = "agenda-1";
  e.uid = id + "@example";
  e.summary = "Event " + id;
  e.dtstart = start;
  e.dtend = end;
  e.all_day = all_day;
  e.sequence = sequence;
  return e;
}

// Sessions and agenda events in one vault, under TZ=Europe/Paris.
class CalendarFixture : public SessionFixture {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // A fatal failure here returns before the vault is set up, and GoogleTest then skips the test
    // body. The null check comes first because a std::string cannot be built from a null pointer.
    ASSERT_TRUE(tz != nullptr && std::string(tz) == "Europe/Paris") << "run through CTest, which sets TZ";
    SessionFixture::SetUp();
  }
  static tolvarek_desktop::commands::CommandRegistry calendar_registry() {
    tolvarek_desktop::commands::CommandRegistry r;
    tolvarek_desktop::commands::register_session_commands(r);
    tolvarek_desktop::commands::register_calendar_sync_commands(r);
    tolvarek_desktop::commands::register_calendar_export_commands(r);
    return r;
  }
  Reply run(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    auto r = calendar_dispatcher_.run(name, args);
    return {r.ok, nlohmann::json(r.value)};
  }
  void add_event(const std::string& id, const std::string& start, const std::string& end, int all_day = 0,
                 const std::string& summary = "Dentiste") {
    // The placeholders are numbered, not positional: ?1 fills both id and uid, and ?5 lands in the
    // summary column ahead of ?2.
    auto c = db_->connection();
    auto st = c->prepare(
        "INSERT INTO external_calendar_events (id, agenda_id, uid, summary, dtstart, dtend, all_day, status, "
        "agenda_name, synced_at) VALUES (?1, 'a', ?1, ?5, ?2, ?3, ?4, 'CONFIRMED', 'Perso', 'then')");
    st.bind(1, std::string_view(id)).bind(2, std::string_view(start)).bind(3, std::string_view(end));
    st.bind(4, std::int64_t{all_day}).bind(5, std::string_view(summary));
    st.step();
  }
  std::vector<std::pair<std::int64_t, std::string>> conflict_pairs() {
    auto c = db_->connection();
    // Sorted by session, then by event, so a test can compare the whole list with a literal one.
    auto st = c->prepare("SELECT session_id, external_event_id FROM calendar_conflicts ORDER BY 1, 2");
    std::vector<std::pair<std::int64_t, std::string>> out;
    while (st.step()) out.emplace_back(st.column_int64(0), st.column_text(1));
    return out;
  }
  // The state is fetched through the lambda when the dispatcher asks for it, so the dispatcher can
  // be built before SetUp has run.
  tolvarek_desktop::commands::Dispatcher calendar_dispatcher_{calendar_registry(), [this] { return state_; }, app_};
};

}  // namespace tolvarek_test
