/*
 * Stores the answer in the shared flag, if the state has one, then sets the telemetry tag and logs
 * the answer.
 */
#include "app/telemetry_consent.h"

#include "logging/log.h"
#include "telemetry/crash_setup.h"

namespace tolvarek_desktop::app {

void set_telemetry_consent(AppState& state, bool granted) {
  if (state.telemetry_consent) state.telemetry_consent->store(granted);
  telemetry::set_consent_tag(granted);
  TLOG_INFO("telemetry", "telemetry consent updated", {"granted", granted});
}

}  // namespace tolvarek_desktop::app
