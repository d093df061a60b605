#pragma once

#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/app_handle.h"

namespace tolvarek_test {

// An AppHandle that records every request instead of reaching a desktop. Thread-safe: commands
// call it from pool threads.
class RecordingAppHandle : public tolvarek_desktop::runtime::AppHandle {
 public:
  struct Emitted {
    std::string event;
    nlohmann::json payload;
  };

  // Both directories are returned as given; tests pass a TempDir.
  RecordingAppHandle(std::string data_dir = {}, std::string config_dir = {})
      : data_dir_(std::move(data_dir)), config_dir_(std::move(config_dir)) {}

  void emit(const std::string& event, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex_);
    emitted_.push_back({event, payload});
  }

  std::optional<std::string> open_url(const std::string& url) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(url);
    return open_failure_;
  }

  std::string app_data_dir() const override { return data_dir_; }
  std::string app_config_dir() const override { return config_dir_; }

  void rebuild_menu(const std::string& locale) override {
    std::lock_guard lock(mutex_);
    menu_rebuilds_.push_back(locale);
  }

  // Makes every later open_url fail with `error` (nullopt: succeed again).
  void fail_open_url(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    open_failure_ = std::move(error);
  }

  std::vector<Emitted> emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
  }
  std::vector<std::string> opened_urls() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  std::vector<std::string> menu_rebuilds() const {
    std::lock_guard lock(mutex_);
    return menu_rebuilds_;
  }

 private:
  std::string data_dir_;
  std::string config_dir_;
  mutable std::mutex mutex_;
  std::vector<Emitted> emitted_;
  std::vector<std::string> opened_;
  std::vector<std::string> menu_rebuilds_;
  std::optional<std::string> open_failure_;
};

}  // namespace tolvarek_test
