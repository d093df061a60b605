#pragma once

#include <chrono>

namespace tolvarek_desktop::services::backup {

// The time limits of the two HTTP clients of the remote backup service (tests shorten them).
struct RemoteTimeouts {
  std::chrono::milliseconds service{30000};
  std::chrono::milliseconds transfer{120000};
};

}  // namespace tolvarek_desktop::services::backup
