// Placeholder sink until the logging pipeline is installed: events at info and above go to stdout.
#include "logging/log.h"

#include <cstdio>
#include <mutex>

namespace tolvarek_desktop::logging {

bool enabled(Level level, std::string_view) { return level >= Level::Info; }

void emit(Level level, std::string_view target, std::string_view message, Fields fields) {
  static std::mutex m;
  nlohmann::json f = nlohmann::json::object();
  f["message"] = std::string(message);
  for (auto& [k, v] : fields) f[k] = v;
  std::lock_guard lock(m);
  std::printf("%d %.*s %s\n", static_cast<int>(level), static_cast<int>(target.size()), target.data(),
              f.dump().c_str());
}

}  // namespace tolvarek_desktop::logging
