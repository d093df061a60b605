/*
 * Starts logging and crash reporting as one sequence and gathers what has to outlive it. Crash
 * reporting is set up before the pipeline is installed, because its bridge is one of the
 * pipeline's layers.
 */
#include "telemetry/startup_telemetry.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "domain/text.h"
#include "logging/pipeline.h"

namespace tolvarek_desktop::telemetry {

StartupTelemetry start_logging_and_crash_reporting() { return start_logging_and_crash_reporting({}); }

StartupTelemetry start_logging_and_crash_reporting(const CrashReportSetupOptions& options) {
  StartupTelemetry out;
  out.env = TelemetryEnv::from_env();

  logging::LoggingPreparation prep;
  try {
    prep = logging::prepare_logging();
  } catch (const std::system_error& e) {
    // Written straight to stderr, since no pipeline is installed yet to carry the message.
    std::fprintf(stderr, "failed to start the log writer thread: %s\n", e.what());
    std::exit(101);
  }

  CrashReportSetup crash = setup_crash_reporting(out.env, options);

  logging::PipelineOptions pipeline;
  pipeline.filter = prep.filter;
  pipeline.console = stdout;
  pipeline.console_color = logging::console_colors_from_env();
  pipeline.file_writer = prep.writer;
  pipeline.extra_layers.push_back(crash.bridge);
  logging::install_pipeline(std::move(pipeline));
  // The outcomes were kept in prep until now because only an installed pipeline can record them.
  logging::log_preparation_outcomes(prep);

  finish_crash_report_setup(out.env, crash);

  out.writer_guard = logging::WriterGuard(prep.writer);
  // Moved into the result, so the caller's copy decides how long the guard lives.
  out.crash_report_guard = std::move(crash.guard);
  out.config = crash.config;
  out.log_dir_text = domain::text::to_text_lossy(prep.log_dir.string());
  out.consent = crash.consent;
  return out;
}

}  // namespace tolvarek_desktop::telemetry
