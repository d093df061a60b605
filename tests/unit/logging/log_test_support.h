/*
 * Gives the logging tests scoped control of state shared by the whole process, namely environment
 * variables and the installed pipeline, with destructors that undo the change. It also has a layer
 * that records events: a test passes it to the pipeline in the options, logs, and then reads
 * copies of the records.
 */
#pragma once

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "logging/pipeline.h"

namespace tolvarek_test {

// Sets or unsets environment variables for one scope and restores them afterwards.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  // A copy would restore the same variables a second time.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    // Newest first, since each call saved the value it found. After setting a variable to 1 and
    // then 2, the entries hold the original and 1, and going backwards ends on the original.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
      else unsetenv(it->first.c_str());
    }
  }
  ScopedEnv& set(const std::string& name, const std::string& value) {
    remember(name);
    setenv(name.c_str(), value.c_str(), 1);
    return *this;
  }
  ScopedEnv& unset(const std::string& name) {
    remember(name);
    unsetenv(name.c_str());
    return *this;
  }

 private:
  void remember(const std::string& name) {
    // Has to run before the change. The value is copied because a later setenv may invalidate the
    // pointer, and nullopt keeps unset apart from empty.
    const char* v = std::getenv(name.c_str());
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A pipeline layer that keeps copies of the events it sees.
class CaptureLayer final : public tolvarek_desktop::logging::Layer {
 public:
  struct Record {
    tolvarek_desktop::logging::Level level;
    std::string target;
    std::string message;
    tolvarek_desktop::logging::Fields fields;
  };
  void on_event(const tolvarek_desktop::logging::Event& e) override {
    std::lock_guard lock(mutex_);
    records_.push_back({e.level, std::string(e.target), std::string(e.message), e.fields});
  }
  std::vector<Record> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  std::vector<Record> with_message(const std::string& message) const {
    std::vector<Record> out;
    // Works on the copy from records(), which takes the lock itself; holding the non-recursive
    // mutex here as well would deadlock.
    for (auto& r : records())
      if (r.message == message) out.push_back(r);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

// Installs a pipeline for one test and removes it afterwards.
class ScopedPipeline {
 public:
  explicit ScopedPipeline(tolvarek_desktop::logging::PipelineOptions options) {
    tolvarek_desktop::logging::install_pipeline(std::move(options));
  }
  ~ScopedPipeline() { tolvarek_desktop::logging::uninstall_pipeline_for_tests(); }
};

}  // namespace tolvarek_test
