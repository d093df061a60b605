/*
 * Checks how a filter text is parsed and what the result then decides for a level and a target,
 * with tables of cases run in loops. Parsing gives an optional, so the first test makes sure there
 * is a value before asking it anything, and the second expects none. The last test goes through
 * the environment variable, where an unset, empty or malformed text still lets info through.
 */
#include "logging/level_filter.h"

#include <gtest/gtest.h>

#include "log_test_support.h"

namespace tolvarek_desktop::logging {
namespace {

struct FilterCase {
  const char* filter;
  Level level;
  const char* target;
  bool allowed;
};

// A prefix matches only on whole `::` segments: `tolvarek_desktop::commandsx` is not under
// `tolvarek_desktop::commands`, so it falls back to the bare `info` and its Debug event is
// refused.
TEST(LevelFilter, DirectivesDecidePerTargetAndLevel) {
  const FilterCase cases[] = {
      {"info", Level::Info, "tolvarek_desktop::commands::patient", true},
      {"info", Level::Warn, "glib", true},
      {"info", Level::Debug, "telemetry", false},
      {"debug", Level::Debug, "telemetry", true},
      {"debug", Level::Trace, "telemetry", false},
      {"WARN", Level::Info, "x", false},
      {"info,tolvarek_desktop::commands=debug", Level::Debug, "tolvarek_desktop::commands", true},
      {"info,tolvarek_desktop::commands=debug", Level::Debug, "tolvarek_desktop::commands::patient", true},
      {"info,tolvarek_desktop::commands=debug", Level::Debug, "tolvarek_desktop::commandsx", false},
      {"info,tolvarek_desktop::commands=debug", Level::Debug, "tolvarek_desktop", false},
      {"info,tolvarek_desktop=trace,tolvarek_desktop::db=error", Level::Warn, "tolvarek_desktop::db::pool", false},
      {"info,tolvarek_desktop=trace,tolvarek_desktop::db=error", Level::Trace, "tolvarek_desktop::menu", true},
      {"telemetry=debug", Level::Error, "glib", false},  // no bare level: unnamed targets are off
      {"telemetry=debug", Level::Debug, "telemetry", true},
      {"error,glib=off", Level::Error, "glib", false},
      {" info , glib = warn ", Level::Info, "glib", false},
      {"info,", Level::Info, "x", true},
  };
  for (const auto& c : cases) {
    auto f = LevelFilter::parse(c.filter);
    ASSERT_TRUE(f.has_value()) << c.filter;
    EXPECT_EQ(f->allows(c.level, c.target), c.allowed) << c.filter << " / " << level_name(c.level) << " / " << c.target;
  }
}

// One bad directive voids the whole text: `info,glib=loud` gives no filter although `info` alone
// would parse.
TEST(LevelFilter, InvalidTextsAreNoFilter) {
  for (const char* text : {"", " , ", "verbose", "info,glib=loud", "=debug", "glib=", "telemetry"})
    EXPECT_FALSE(LevelFilter::parse(text).has_value()) << '"' << text << '"';
}

TEST(LevelFilter, FromEnvFallsBackToInfo) {
  struct Case {
    std::optional<std::string> value;
    Level level;
    bool allowed;
  };
  const Case cases[] = {
      {std::nullopt, Level::Debug, false}, {std::nullopt, Level::Info, true}, {"debug", Level::Debug, true},
      {"glib=loud", Level::Debug, false},  {"glib=loud", Level::Info, true},  {"", Level::Info, true},
  };
  for (const auto& c : cases) {
    // Created anew in each iteration, so the variable is restored before the next case starts.
    tolvarek_test::ScopedEnv env;
    if (c.value) env.set(kLogFilterVariable, *c.value);
    else env.unset(kLogFilterVariable);
    EXPECT_EQ(LevelFilter::from_env().allows(c.level, "telemetry"), c.allowed) << c.value.value_or("<unset>");
  }
}

}  // namespace
}  // namespace tolvarek_desktop::logging
