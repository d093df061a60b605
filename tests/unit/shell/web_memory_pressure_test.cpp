#include <gtest/gtest.h>

#include "shell/web_context.h"

namespace tolvarek_desktop::shell {
namespace {

// WebKit keeps its conservative threshold below the strict one at every step and drops a setter
// call that would break that (with only a critical log): each case must come out as asked.
TEST(WebMemoryPressureTest, SettingsCarryEveryValueAsked) {
  const struct {
    const char* what;
    WebMemoryPressure pressure;
  } cases[] = {
      {"the application's own", WebMemoryPressure{}},
      {"both above WebKit's strict default", {400, 0.6, 0.8, 10.0}},
      {"both below WebKit's conservative default", {100, 0.1, 0.2, 1.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WebKitMemoryPressureSettings* settings = memory_pressure_settings(c.pressure);
    EXPECT_EQ(webkit_memory_pressure_settings_get_memory_limit(settings), c.pressure.limit_mb);
    EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_conservative_threshold(settings), c.pressure.conservative);
    EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_strict_threshold(settings), c.pressure.strict);
    EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_poll_interval(settings), c.pressure.poll_seconds);
    webkit_memory_pressure_settings_free(settings);
  }
}

// The application's watch trims before WebKit's default would (a third of 3 GB), never lets
// WebKit end a web process for its size, and checks no more often than WebKit does: every check
// stalls the page's main thread while it reads the memory map.
TEST(WebMemoryPressureTest, ApplicationWatchTrimsEarlyNeverKillsAndChecksNoMoreOften) {
  WebKitMemoryPressureSettings* settings = memory_pressure_settings(WebMemoryPressure{});
  WebKitMemoryPressureSettings* defaults = webkit_memory_pressure_settings_new();
  const auto trim_mb = [](WebKitMemoryPressureSettings* s) {
    return webkit_memory_pressure_settings_get_memory_limit(s) *
           webkit_memory_pressure_settings_get_conservative_threshold(s);
  };
  EXPECT_LT(trim_mb(settings), trim_mb(defaults) / 10);
  EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_kill_threshold(settings), 0.0);
  EXPECT_GE(webkit_memory_pressure_settings_get_poll_interval(settings),
            webkit_memory_pressure_settings_get_poll_interval(defaults));
  webkit_memory_pressure_settings_free(defaults);
  webkit_memory_pressure_settings_free(settings);
}

}  // namespace
}  // namespace tolvarek_desktop::shell
