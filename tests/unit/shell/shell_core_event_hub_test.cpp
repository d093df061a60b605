/*
 * Checks the bookkeeping of event subscriptions and the script text that carries an event into a
 * page. Tests subscribe views through an EventHub, ask it for deliveries and unpack the scripts
 * with a helper that strips the fixed call around the JSON, so expectations compare parsed data. A
 * subscription pairs the handler number given to listen with the id it returned, and cancelling
 * needs that id with its own view and event name.
 */
#include <gtest/gtest.h>

#include "shell/event_hub.h"

namespace {

using namespace tolvarek_desktop::shell;

// The JSON literal inside "...__deliver(<literal>);".
nlohmann::json delivered(const std::string& script) {
  const std::string head = "window.__TOLVAREK__&&window.__TOLVAREK__.__deliver(";
  EXPECT_EQ(script.rfind(head, 0), 0u);
  EXPECT_EQ(script.substr(script.size() - 2), ");");
  return nlohmann::json::parse(script.substr(head.size(), script.size() - head.size() - 2));
}

TEST(ShellCoreEventHub, EventsReachOnlyTheirListenersGroupedPerView) {
  EventHub hub;
  auto a = hub.listen("main", "menu://about", 7);
  auto b = hub.listen("main", "menu://about", 9);
  hub.listen("main", "deep-link://new-url", 3);
  auto c = hub.listen("automation-1", "menu://about", 1);

  auto out = hub.deliveries("menu://about", {{"source", "menu"}});
  ASSERT_EQ(out.size(), 2u);
  // Keyed by view because the order of the deliveries is not part of the check.
  std::map<std::string, nlohmann::json> by_view;
  for (auto& d : out) by_view[d.view_label] = delivered(d.script);
  EXPECT_EQ(by_view["main"]["event"], "menu://about");
  EXPECT_EQ(by_view["main"]["payload"], (nlohmann::json{{"source", "menu"}}));
  // The pairs begin with numbers, so nlohmann builds an array of pairs here, not an object.
  EXPECT_EQ(by_view["main"]["listeners"], (nlohmann::json{{7, a}, {9, b}}));
  EXPECT_EQ(by_view["automation-1"]["listeners"], (nlohmann::json{{1, c}}));

  auto only = hub.deliveries("menu://about", nullptr, std::string("automation-1"));
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only[0].view_label, "automation-1");
  EXPECT_TRUE(hub.deliveries("menu://quit", nullptr).empty());
}

TEST(ShellCoreEventHub, UnlistenAndPageReloadRemoveSubscriptions) {
  EventHub hub;
  auto a = hub.listen("main", "x", 1);
  auto b = hub.listen("main", "x", 2);
  hub.listen("other", "x", 3);
  // Another view cannot cancel this view's subscription, nor can a wrong event name.
  EXPECT_FALSE(hub.unlisten("other", "x", a));
  EXPECT_FALSE(hub.unlisten("main", "y", a));
  EXPECT_TRUE(hub.unlisten("main", "x", a));
  EXPECT_FALSE(hub.unlisten("main", "x", a));
  auto out = hub.deliveries("x", 1, std::string("main"));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(delivered(out[0].script)["listeners"], (nlohmann::json{{2, b}}));

  hub.forget_view("main");
  // Three were added; unlisten took one of main's and forget_view the other, which leaves the one
  // held by the view named other.
  EXPECT_EQ(hub.listener_count(), 1u);
  EXPECT_TRUE(hub.deliveries("x", 1, std::string("main")).empty());
}

TEST(ShellCoreEventHub, PayloadCannotBreakOutOfTheScript) {
  // The byte in bad is not valid UTF-8, on which nlohmann's dump throws by default; the script
  // must carry U+FFFD (EF BF BD) in its place.
  nlohmann::json payload = {{"text", "\");alert(1);//\u2028</script>\n\u00e9"}, {"bad", std::string("\xff")}};
  std::string script = event_delivery_script("e", payload, {{1, 1}});
  // The unsigned type matters: in a signed char, a byte from 0x80 up would be negative and pass
  // the comparison.
  for (unsigned char ch : script) EXPECT_LT(ch, 0x80) << "non-ASCII byte in script";
  EXPECT_EQ(script.find('\n'), std::string::npos);
  auto message = delivered(script);
  EXPECT_EQ(message["payload"]["text"], payload["text"]);
  EXPECT_EQ(message["payload"]["bad"], "\xEF\xBF\xBD");
}

TEST(ShellCoreEventHub, EventNames) {
  for (const char* ok : {"menu://about", "deep-link://new-url", "database://unlocked", "a_b-1"})
    EXPECT_TRUE(is_valid_event_name(ok)) << ok;
  for (const char* bad : {"", "a b", "x'y", "é", "a.b", "a\"b"}) EXPECT_FALSE(is_valid_event_name(bad)) << bad;
}

}  // namespace
