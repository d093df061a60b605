#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "logging/file_writer.h"
#include "telemetry/crash_setup.h"
#include "telemetry/telemetry_config.h"
#include "telemetry/telemetry_env.h"

// Start-up of logging and crash reporting together: it sits with telemetry, which builds on
// logging, so that logging never includes telemetry.
namespace tolvarek_desktop::telemetry {

// What start-up keeps for the life of the process once logging and crash reporting are ready.
struct StartupTelemetry {
  TelemetryEnv env;
  logging::WriterGuard writer_guard;
  CrashReportGuard crash_report_guard;
  TelemetryConfig config;
  std::string log_dir_text;  // invalid byte sequences replaced by U+FFFD
  std::shared_ptr<std::atomic<bool>> consent;
};

// Reads the telemetry environment, prepares logging (directory, pruning, file writer, filter),
// sets up crash reporting, installs the logging pipeline, logs the earlier outcomes and
// "telemetry config", and sets the crash-report tags, in that order. Exits with status 101 when
// the log writer thread cannot be started.
StartupTelemetry start_logging_and_crash_reporting();

// Same, with the crash-report test seams.
StartupTelemetry start_logging_and_crash_reporting(const CrashReportSetupOptions& options);

}  // namespace tolvarek_desktop::telemetry

namespace tolvarek_desktop {
using telemetry::start_logging_and_crash_reporting;
using telemetry::StartupTelemetry;
}  // namespace tolvarek_desktop
