#pragma once

#include <map>
#include <string>

namespace tolvarek_desktop::services {

// Manager of companion processes; starts with no process running.
class SidecarManager {
 public:
  SidecarManager() = default;
  bool running(const std::string& name) const { return processes_.count(name) != 0; }

 private:
  std::map<std::string, int> processes_;  // name -> pid
};

}  // namespace tolvarek_desktop::services
