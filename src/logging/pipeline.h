#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "logging/file_writer.h"
#include "logging/level_filter.h"
#include "logging/log.h"
#include "logging/log_dir.h"

namespace tolvarek_desktop::logging {

struct Event {
  Level level;
  std::string_view target;
  std::string_view message;
  const Fields& fields;
  std::chrono::system_clock::time_point time;
};

// One output of the pipeline. Called on the thread that logs, after the filter.
class Layer {
 public:
  virtual ~Layer() = default;
  virtual void on_event(const Event& event) = 0;
};

// "2025-03-07T10:00:00.123456Z" and "2025-03-07".
std::string rfc3339_utc(std::chrono::system_clock::time_point t);
std::string utc_date(std::chrono::system_clock::time_point t);

// {"timestamp","level","fields":{"message",...},"target"} on one line, no colour codes.
std::string format_file_line(const Event& event);
// time, level, target, message, name=value pairs; ANSI colours when `color`.
std::string format_console_line(const Event& event, bool color);

// Colours unless NO_COLOR holds a non-empty value.
bool console_colors_from_env();

// Outcomes of the logging set-up steps that run before anything can be logged.
struct LoggingPreparation {
  std::filesystem::path log_dir;
  std::optional<std::string> create_error;
  PruneOutcome prune;
  std::shared_ptr<FileWriter> writer;  // absent when the directory could not be created
  LevelFilter filter = LevelFilter::info();
};

// Resolves and creates the log directory, prunes files older than 14 days, starts the file
// writer and reads the level filter. Logs nothing. Throws std::system_error when the writer
// thread cannot be started.
LoggingPreparation prepare_logging();

struct PipelineOptions {
  LevelFilter filter = LevelFilter::info();
  std::FILE* console = stdout;  // null: no console layer
  bool console_color = true;
  std::shared_ptr<FileWriter> file_writer;           // null: no file layer
  std::vector<std::shared_ptr<Layer>> extra_layers;  // on top (the crash-report bridge)
};

// Makes the pipeline the process-wide one. Start-up does this once; tests replace it.
void install_pipeline(PipelineOptions options);
// Removes the installed pipeline (tests); later events are not recorded.
void uninstall_pipeline_for_tests();
bool pipeline_installed();

// Logs the remembered outcomes of directory creation and pruning under "telemetry".
void log_preparation_outcomes(const LoggingPreparation& prep);

}  // namespace tolvarek_desktop::logging
