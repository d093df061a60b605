/*
 * Maps a chosen menu identifier to its effect by exact, case-sensitive comparison. The three
 * identifiers with special handling are tested first and return; the rest go through a table that
 * pairs an identifier with the event emitted for it.
 */
#include "shell/menu_events.h"

#include <array>
#include <utility>

namespace tolvarek_desktop::shell {

void handle_menu_event(runtime::AppHandle& app, std::string_view item_id, const std::function<void()>& quit) {
  static constexpr std::array<std::pair<std::string_view, const char*>, 5> kEvents = {{
      {"menu.preferences", "menu://preferences"},
      {"menu.about", "menu://about"},
      {"menu.check_updates", "menu://check-updates"},
      {"menu.contact_support", "menu://contact-support"},
      {"menu.export_diagnostics", "menu://export-diagnostics"},
  }};
  if (item_id == "menu.quit") {
    quit();
    return;
  }
  if (item_id == "menu.privacy") {
    (void)app.open_url(kPrivacyPageUrl);
    return;
  }
  if (item_id == "menu.open_source_licenses") {
    (void)app.open_url(kOpenSourceLicensesPageUrl);
    return;
  }
  for (const auto& [id, event] : kEvents) {
    if (item_id == id) {
      app.emit(event, {{"source", "menu"}});
      return;
    }
  }
}

}  // namespace tolvarek_desktop::shell
