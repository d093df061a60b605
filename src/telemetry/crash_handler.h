#pragma once

#include <atomic>
#include <memory>

#include "telemetry/crash_client.h"

namespace tolvarek_desktop::telemetry {

// Turns a crash of any thread (fatal signal or uncaught exception) into a fatal report with its
// stack trace, sent through `client` (so through its consent gate and scrubbing) before the
// process ends the way it would have without us. Best effort: a crash inside the allocator or
// the client itself may prevent the report, and an alarm ends the process if sending hangs.
void install_crash_handlers(std::shared_ptr<CrashReportClient> client);

}  // namespace tolvarek_desktop::telemetry
