#pragma once

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "domain/local_time.h"

namespace tolvarek_test {

// The practice's zone for one test: one hour east of UTC, as Paris in winter (POSIX writes the
// sign the other way round). The zone the process had comes back afterwards.
class PracticeZone {
 public:
  PracticeZone() {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    setenv("TZ", "Etc/GMT-1", 1);
    tzset();
  }
  ~PracticeZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  PracticeZone(const PracticeZone&) = delete;
  PracticeZone& operator=(const PracticeZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

// 28 December 2026 at 23:30 UTC: already 29 December, 00:30, in the practice's zone.
inline tolvarek_desktop::domain::FixedClock just_after_local_midnight() {
  using namespace std::chrono;
  return tolvarek_desktop::domain::FixedClock(sys_days{year{2026} / 12 / 28} + hours{23} + minutes{30});
}

}  // namespace tolvarek_test
