/*
 * Feeds log events to the crash-report client by level. Errors become reports of their own;
 * warnings and infos become breadcrumbs, which the client attaches to reports captured later.
 * Without a client, events are ignored.
 */
#include "telemetry/log_bridge.h"

namespace tolvarek_desktop::telemetry {

nlohmann::json CrashReportBridge::fields_object(const logging::Fields& fields) {
  nlohmann::json o = nlohmann::json::object();
  // If a field name occurs twice, the last value wins.
  for (const auto& [k, v] : fields) o[k] = v;
  return o;
}

void CrashReportBridge::on_event(const logging::Event& e) {
  if (!client_) return;
  const std::string target(e.target), message(e.message);
  switch (e.level) {
    case logging::Level::Error:
      // The result is ignored: a report that is filtered out or finds the queue full is simply
      // lost.
      client_->capture_event({{"level", "error"},
                              {"logger", target},
                              {"message", {{"formatted", message}}},
                              {"extra", fields_object(e.fields)}});
      break;
    case logging::Level::Warn:
    case logging::Level::Info:
      client_->add_breadcrumb({{"timestamp", logging::rfc3339_utc(e.time)},
                               {"type", "default"},
                               {"category", target},
                               {"level", e.level == logging::Level::Warn ? "warning" : "info"},
                               {"message", message},
                               {"data", fields_object(e.fields)}});
      break;
    default: break;
  }
}

}  // namespace tolvarek_desktop::telemetry
