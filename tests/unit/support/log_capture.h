/*
 * Collects log events in memory so that a test can check what was logged. The constructor installs
 * a pipeline holding a layer that this object shares; each event passing the filter is copied into
 * the layer's list, and the accessors copy it out again under the same mutex. The destructor
 * uninstalls the pipeline.
 */
#pragma once

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "logging/level_filter.h"
#include "logging/log.h"
#include "logging/pipeline.h"

namespace tolvarek_test {

// Installs a logging pipeline with the given filter ("warn", "info", ...) whose only output is
// an in-memory list, for one scope; removes it afterwards.
class LogCapture {
 public:
  // Holds its own copies of the texts and fields, so a record stays valid after the event it came
  // from is gone.
  struct Record {
    tolvarek_desktop::logging::Level level;
    std::string target;
    std::string message;
    tolvarek_desktop::logging::Fields fields;

    // The field's value, or null when absent.
    nlohmann::json field(const std::string& name) const {
      // The first field of that name wins. A field logged as null looks the same as an absent one.
      for (const auto& [k, v] : fields)
        if (k == name) return v;
      return nullptr;
    }
    // All fields as one JSON object.
    nlohmann::json fields_object() const {
      nlohmann::json out = nlohmann::json::object();
      // If a name occurs twice the last value stays, whereas field() returns the first.
      for (const auto& [k, v] : fields) out[k] = v;
      return out;
    }
  };

  // The filter must be a text that LevelFilter::parse accepts, since its result is dereferenced
  // directly.
  explicit LogCapture(const char* filter = "trace") : layer_(std::make_shared<Layer>()) {
    tolvarek_desktop::logging::PipelineOptions options;
    options.filter = *tolvarek_desktop::logging::LevelFilter::parse(filter);
    options.console = nullptr;
    // The pipeline and this object both own the layer, so records can be read here while events
    // are still arriving.
    options.extra_layers.push_back(layer_);
    tolvarek_desktop::logging::install_pipeline(std::move(options));
  }
  ~LogCapture() { tolvarek_desktop::logging::uninstall_pipeline_for_tests(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Record> records() const {
    std::lock_guard lock(layer_->mutex);
    return layer_->records;
  }
  std::vector<Record> with_message(const std::string& message) const {
    std::vector<Record> out;
    for (auto& r : records())
      if (r.message == message) out.push_back(r);
    return out;
  }
  void clear() {
    std::lock_guard lock(layer_->mutex);
    layer_->records.clear();
  }

 private:
  struct Layer final : tolvarek_desktop::logging::Layer {
    void on_event(const tolvarek_desktop::logging::Event& e) override {
      // Events may be logged on other threads while the test reads the list.
      std::lock_guard lock(mutex);
      records.push_back({e.level, std::string(e.target), std::string(e.message), e.fields});
    }
    std::mutex mutex;
    std::vector<Record> records;
  };
  std::shared_ptr<Layer> layer_;
};

}  // namespace tolvarek_test
