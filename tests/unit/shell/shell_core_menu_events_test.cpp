/*
 * Runs handle_menu_event against a recording app handle and a quit callback that only counts, then
 * reads back what each id caused. One test covers the ids that emit an event, the other covers
 * quitting, opening pages and ids that must do nothing.
 */
#include <gtest/gtest.h>

#include "shell/menu_events.h"
#include "support/fake_app_handle.h"

namespace {

using namespace tolvarek_desktop::shell;

TEST(ShellCoreMenuEvents, EachChoiceDoesItsOneThing) {
  const std::pair<const char*, const char*> emits[] = {
      {"menu.preferences", "menu://preferences"},
      {"menu.about", "menu://about"},
      {"menu.check_updates", "menu://check-updates"},
      {"menu.contact_support", "menu://contact-support"},
      {"menu.export_diagnostics", "menu://export-diagnostics"},
  };
  for (const auto& [id, event] : emits) {
    tolvarek_test::RecordingAppHandle app;
    int quits = 0;
    handle_menu_event(app, id, [&] { ++quits; });
    // Stops the test here on a wrong count, because the next lines index the first element.
    ASSERT_EQ(app.emitted().size(), 1u) << id;
    EXPECT_EQ(app.emitted()[0].event, event);
    EXPECT_EQ(app.emitted()[0].payload, (nlohmann::json{{"source", "menu"}}));
    EXPECT_TRUE(app.opened_urls().empty());
    EXPECT_EQ(quits, 0);
  }
}

TEST(ShellCoreMenuEvents, QuitPagesAndUnknownIds) {
  tolvarek_test::RecordingAppHandle app;
  int quits = 0;
  handle_menu_event(app, "menu.quit", [&] { ++quits; });
  EXPECT_EQ(quits, 1);
  EXPECT_TRUE(app.emitted().empty());

  app.fail_open_url("no browser");  // a failure stays silent
  handle_menu_event(app, "menu.privacy", [&] { ++quits; });
  handle_menu_event(app, "menu.open_source_licenses", [&] { ++quits; });
  EXPECT_EQ(app.opened_urls(), (std::vector<std::string>{kPrivacyPageUrl, kOpenSourceLicensesPageUrl}));

  // Ids match exactly: an upper-case id or a trailing space is already unknown. The handle and
  // counter are the ones used above, so the totals must stay at one quit and two pages.
  for (const char* other : {"", "menu.unknown", "MENU.QUIT", "menu.quit "})
    handle_menu_event(app, other, [&] { ++quits; });
  EXPECT_EQ(quits, 1);
  EXPECT_TRUE(app.emitted().empty());
  EXPECT_EQ(app.opened_urls().size(), 2u);
}

}  // namespace
