/*
 * Checks that messages logged through GLib arrive in the application's own logging pipeline, by
 * installing the forwarding and reading what a capture layer kept.
 */
#include "shell/glib_log_bridge.h"

#include <glib.h>
#include <gtest/gtest.h>

#include "log_test_support.h"

namespace tolvarek_desktop::logging {
namespace {

TEST(GlibLogForwarding, MessagesReachThePipelineUnderGlib) {
  auto capture = std::make_shared<tolvarek_test::CaptureLayer>();
  PipelineOptions o;
  // No console output, so the capture layer is where the records are checked.
  o.console = nullptr;
  o.extra_layers = {capture};
  tolvarek_test::ScopedPipeline pipeline(std::move(o));
  shell::install_glib_log_forwarding();

  g_log("Gtk", G_LOG_LEVEL_WARNING, "widget %d misplaced", 3);
  g_log("WebKit", G_LOG_LEVEL_CRITICAL, "assertion failed");
  g_log("GLib", G_LOG_LEVEL_MESSAGE, "note to self");
  // Below the pipeline's info level, so three records are expected from four calls.
  g_log("GLib", G_LOG_LEVEL_DEBUG, "filtered out at info");

  const auto records = capture->records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].target, "glib");
  // Warnings stay warnings, a critical becomes an error and a message becomes info.
  EXPECT_EQ(records[0].level, Level::Warn);
  EXPECT_EQ(records[0].message, "widget 3 misplaced");
  EXPECT_EQ(records[0].fields, (Fields{{"domain", "Gtk"}}));
  EXPECT_EQ(records[1].level, Level::Error);
  EXPECT_EQ(records[2].level, Level::Info);
}

}  // namespace
}  // namespace tolvarek_desktop::logging
