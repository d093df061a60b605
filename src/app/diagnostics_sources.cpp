/*
 * Gathers what a diagnostics bundle needs from the state, with lock and consent passed as
 * functions over `state`.
 */
#include "app/diagnostics_sources.h"

#include "build_info.h"

namespace tolvarek_desktop::app {

services::DiagnosticsSources diagnostics_sources(AppState& state) {
  services::DiagnosticsSources sources;
  sources.diagnostics_dir = state.diagnostics_dir;
  sources.log_dir = state.log_dir;
  // Only whether a path is set is passed on, not the path.
  sources.database_path_set = !state.db_path.empty();
  sources.database_locked = [&state] { return !state.unlocked(); };
  // A missing consent flag counts as no consent.
  sources.telemetry_consent = [&state] { return state.telemetry_consent && state.telemetry_consent->load(); };
  sources.app_version = build_info::kVersion;
  return sources;
}

}  // namespace tolvarek_desktop::app
