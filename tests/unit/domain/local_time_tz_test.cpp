// Runs under TZ=Europe/Paris (set by CTest): summer time from 2025-03-30 02:00 to 2025-10-26 03:00.
#include "domain/local_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using namespace tolvarek_desktop::domain;

LocalDateTime at(int y, int mo, int d, int h, int mi, int s = 0) {
  return LocalDateTime{CivilDate{y, mo, d}, h, mi, s};
}

class LocalTimeParis : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    ASSERT_TRUE(tz != nullptr && std::string(tz) == "Europe/Paris") << "run through CTest, which sets TZ";
  }
};

TEST_F(LocalTimeParis, InstantsOfWallClockTimesAroundTheClockChanges) {
  struct Case {
    LocalDateTime local;
    std::vector<std::int64_t> instants;
  };
  const Case cases[] = {
      {at(2025, 1, 15, 10, 0), {1736931600}},               // winter, UTC+1
      {at(2025, 7, 1, 12, 0), {1751364000}},                // summer, UTC+2
      {at(2025, 3, 30, 1, 59), {1743296340}},               // last minute before the jump
      {at(2025, 3, 30, 2, 0), {}},                          // skipped
      {at(2025, 3, 30, 2, 30), {}},                         // skipped
      {at(2025, 3, 30, 3, 0), {1743296400}},                // first minute after the jump
      {at(2025, 10, 26, 2, 30), {1761438600, 1761442200}},  // repeated: summer, then winter
      {at(2025, 10, 26, 1, 59), {1761436740}},              // before the repeated hour
      {at(2025, 10, 26, 3, 0), {1761444000}},               // after it
      {at(2025, 2, 29, 10, 0), {}},                         // no such day
      {at(2025, 1, 1, 24, 0), {}},                          // no such hour
  };
  for (const auto& c : cases) {
    EXPECT_EQ(local_instants(c.local), c.instants) << format_session_start(c.local);
  }
}

TEST_F(LocalTimeParis, EarliestAndUniqueChoices) {
  EXPECT_EQ(earliest_local_instant(at(2025, 10, 26, 2, 30)), 1761438600);
  EXPECT_EQ(unique_local_instant(at(2025, 10, 26, 2, 30)), std::nullopt);
  EXPECT_EQ(earliest_local_instant(at(2025, 3, 30, 2, 30)), std::nullopt);
  EXPECT_EQ(unique_local_instant(at(2025, 3, 30, 2, 30)), std::nullopt);
  EXPECT_EQ(unique_local_instant(at(2025, 7, 1, 12, 0)), 1751364000);
}

TEST_F(LocalTimeParis, LocalWallClockOfInstants) {
  EXPECT_EQ(local_at(std::int64_t{1761438600}), at(2025, 10, 26, 2, 30));
  EXPECT_EQ(local_at(std::int64_t{1761442200}), at(2025, 10, 26, 2, 30));
  // 23:30 UTC on New Year's Eve is already the next year in Paris.
  const auto new_year = std::chrono::system_clock::time_point(std::chrono::seconds(1767223800));
  EXPECT_EQ(local_year(new_year), 2026);
  EXPECT_EQ(format_date(local_date(new_year)), "2026-01-01");
  const FixedClock clock(new_year);
  EXPECT_EQ(local_year(clock.now()), 2026);
}

}  // namespace
