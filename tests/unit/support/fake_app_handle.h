/*
 * Stands in for the desktop side of the application in tests. Calls made by the code under test
 * are appended to lists, and the answers they get are whatever the test set beforehand. One mutex
 * guards the lists and the settable answers, and the getters return copies, so a test can look at
 * the results while pool threads are still calling.
 */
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

  // The URL is recorded even when a failure is set, so opened_urls lists attempts, not successes.
  // Returning nullopt means the page opened.
  std::optional<std::string> open_url(const std::string& url) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(url);
    return open_failure_;
  }

  // These two need no lock: the directories are set in the constructor and not changed afterwards.
  std::string app_data_dir() const override { return data_dir_; }
  std::string app_config_dir() const override { return config_dir_; }

  void rebuild_menu(const std::string& locale) override {
    std::lock_guard lock(mutex_);
    menu_rebuilds_.push_back(locale);
  }

  std::optional<std::string> home_dir() const override {
    std::lock_guard lock(mutex_);
    return home_;
  }
  std::string temp_dir() const override {
    std::lock_guard lock(mutex_);
    // An empty temp_ means no override, and the base class decides.
    return temp_.empty() ? AppHandle::temp_dir() : temp_;
  }
  // The answer is not used up: it is returned to every call until set_folder_answer replaces it.
  // Before the first set_folder_answer it is the outer nothing.
  std::optional<std::optional<std::string>> pick_folder(const std::string& start_dir) override {
    std::lock_guard lock(mutex_);
    picker_starts_.push_back(start_dir);
    return folder_answer_;
  }
  void set_home_dir(std::optional<std::string> home) {
    std::lock_guard lock(mutex_);
    home_ = std::move(home);
  }
  void set_temp_dir(std::string temp) {
    std::lock_guard lock(mutex_);
    temp_ = std::move(temp);
  }
  // The picker's next answers: a folder, an inner nothing (cancelled), an outer nothing (no answer).
  void set_folder_answer(std::optional<std::optional<std::string>> answer) {
    std::lock_guard lock(mutex_);
    folder_answer_ = std::move(answer);
  }
  std::vector<std::string> picker_starts() const {
    std::lock_guard lock(mutex_);
    return picker_starts_;
  }
  // Makes every later open_url fail with `error` (nullopt: succeed again).
  void fail_open_url(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    open_failure_ = std::move(error);
  }

  // Returns a copy made under the lock; a reference would let the caller read the vector while
  // another thread appends to it.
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
  // Mutable so that the const getters can lock it.
  mutable std::mutex mutex_;
  std::vector<Emitted> emitted_;
  std::vector<std::string> opened_;
  std::vector<std::string> menu_rebuilds_;
  std::optional<std::string> open_failure_;
  std::optional<std::string> home_;
  std::string temp_;
  std::optional<std::optional<std::string>> folder_answer_;
  std::vector<std::string> picker_starts_;
};

}  // namespace tolvarek_test
