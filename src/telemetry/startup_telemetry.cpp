#include "telemetry/startup_telemetry.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "logging/pipeline.h"
#include "runtime/env.h"

namespace tolvarek_desktop::telemetry {

namespace {
// Path bytes as text, each invalid sequence replaced by U+FFFD.
std::string lossy_text(const std::string& bytes) {
  std::string out;
  size_t i = 0;
  while (i < bytes.size()) {
    size_t n = 1;
    for (size_t len = 4; len >= 1; --len) {
      if (i + len <= bytes.size() && runtime::is_valid_utf8(std::string_view(bytes).substr(i, len))) {
        n = len;
        break;
      }
      if (len == 1) n = 0;
    }
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes, i, n);
      i += n;
    }
  }
  return out;
}
}  // namespace

StartupTelemetry start_logging_and_crash_reporting() { return start_logging_and_crash_reporting({}); }

StartupTelemetry start_logging_and_crash_reporting(const CrashReportSetupOptions& options) {
  StartupTelemetry out;
  out.env = TelemetryEnv::from_env();

  logging::LoggingPreparation prep;
  try {
    prep = logging::prepare_logging();
  } catch (const std::system_error& e) {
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
  logging::log_preparation_outcomes(prep);

  finish_crash_report_setup(out.env, crash);

  out.writer_guard = logging::WriterGuard(prep.writer);
  out.crash_report_guard = std::move(crash.guard);
  out.config = crash.config;
  out.log_dir_text = lossy_text(prep.log_dir.string());
  out.consent = crash.consent;
  return out;
}

}  // namespace tolvarek_desktop::telemetry
