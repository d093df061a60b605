#pragma once

#include <memory>

#include "logging/pipeline.h"
#include "telemetry/crash_client.h"

namespace tolvarek_desktop::telemetry {

// Top layer of the logging pipeline: ERROR events become reports (message, target, fields),
// WARN and INFO events become breadcrumbs (category = target, data = fields), DEBUG and TRACE
// are ignored. With no client (inert reporting) it does nothing.
class CrashReportBridge final : public logging::Layer {
 public:
  explicit CrashReportBridge(std::shared_ptr<CrashReportClient> client) : client_(std::move(client)) {}
  void on_event(const logging::Event& event) override;

  static nlohmann::json fields_object(const logging::Fields& fields);

 private:
  std::shared_ptr<CrashReportClient> client_;
};

}  // namespace tolvarek_desktop::telemetry
