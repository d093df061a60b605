#include "app/calendar_remote.h"

namespace tolvarek_desktop::app {

namespace {

namespace calendar = services::calendar_sync;
namespace exporting = services::calendar_export;

// Until the authenticated client can send, every call is the network failure it would be.
class UnavailableRemote final : public calendar::CalendarRemote {
 public:
  calendar::EventsResult fetch_events(std::string_view, std::string_view, std::string_view) override {
    return services::calendar_sync::CalendarSyncError::network(kText);
  }
  domain::Result<std::string, exporting::CalendarExportError> push_sessions(
      std::string_view, const std::vector<tolvarek_types::ExportSessionSlot>&) override {
    return exporting::CalendarExportError::network(kText);
  }
  domain::Result<void, exporting::CalendarExportError> delete_sessions(std::string_view) override {
    return exporting::CalendarExportError::network(kText);
  }

 private:
  static constexpr const char* kText = "authenticated client unavailable";
};

}  // namespace

std::shared_ptr<calendar::CalendarRemote> calendar_remote(const std::shared_ptr<services::AuthedHttpClient>&) {
  return std::make_shared<UnavailableRemote>();
}

std::shared_ptr<calendar::CalendarRemote> calendar_remote(AppState& state) { return calendar_remote(state.auth_http); }

}  // namespace tolvarek_desktop::app
