/*
 * Lets a test change environment variables temporarily: each change first logs the old value, and
 * the destructor replays that log.
 */
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace tolvarek_test {

// Sets or clears environment variables for one scope and puts the previous values back.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    // Newest first, so a name changed twice ends at its first value: from 1, setting 2 then 3
    // saves 1, 2 and restores 2, then 1.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
      else unsetenv(it->first.c_str());
    }
  }

  void set(const std::string& name, const std::string& value) {
    remember(name);
    setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    unsetenv(name.c_str());
  }

 private:
  void remember(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    // Copied because setenv may invalidate getenv's pointer; nullopt keeps unset distinct from
    // empty.
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace tolvarek_test
