/*
 * Checks that EventHub keeps an unheard event only for names marked beforehand, and hands it out
 * once.
 */
#include <gtest/gtest.h>

#include "shell/event_hub.h"

using tolvarek_desktop::shell::EventHub;

TEST(EventHubHeld, AnUnheardEventWaitsForItsFirstListenerOnce) {
  EventHub hub;
  hub.hold_when_unheard("license://reauth-required");
  EXPECT_FALSE(hub.keep_if_held("menu://about", nullptr));
  EXPECT_TRUE(hub.keep_if_held("license://reauth-required", {{"reason", "refresh_rejected"}}));
  EXPECT_TRUE(hub.keep_if_held("license://reauth-required", {{"reason", "migration_keycloak"}}));
  // The later payload has replaced the earlier one, so a single take returns migration_keycloak
  // and leaves nothing behind.
  auto held = hub.take_held("license://reauth-required");
  ASSERT_TRUE(held);
  EXPECT_EQ((*held)["reason"], "migration_keycloak");
  EXPECT_FALSE(hub.take_held("license://reauth-required"));
  EXPECT_FALSE(hub.take_held("menu://about"));
}
