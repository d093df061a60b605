#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "logging/pipeline.h"
#include "telemetry/crash_client.h"
#include "telemetry/telemetry_config.h"
#include "telemetry/telemetry_env.h"

namespace tolvarek_desktop::telemetry {

// Test seams; production keeps the defaults (port 443, 500 ms, the address's own host).
struct CrashReportSetupOptions {
  std::uint16_t probe_port = 443;
  std::uint64_t probe_timeout_ms = 500;
  std::optional<std::string> ingest_base_url;
};

// Keeps the crash-report client; destroying it sends what is queued (up to 2 s) and stops it.
class CrashReportGuard {
 public:
  CrashReportGuard() = default;
  explicit CrashReportGuard(std::shared_ptr<CrashReportClient> c) : client_(std::move(c)) {}
  CrashReportGuard(CrashReportGuard&&) noexcept = default;
  CrashReportGuard& operator=(CrashReportGuard&&) noexcept = default;
  ~CrashReportGuard();
  const std::shared_ptr<CrashReportClient>& client() const { return client_; }

 private:
  std::shared_ptr<CrashReportClient> client_;
};

struct CrashReportSetup {
  TelemetryConfig config;
  std::string release;  // copy set aside for "telemetry config"
  std::shared_ptr<std::atomic<bool>> consent;
  CrashReportGuard guard;                  // empty client: inert
  std::shared_ptr<logging::Layer> bridge;  // top layer of the logging pipeline
  bool active() const { return guard.client() != nullptr; }
};

// Nothing leaves the process while consent is false; otherwise the scrubbed report.
std::optional<nlohmann::json> before_send(nlohmann::json event, const std::atomic<bool>& consent);
// Breadcrumb filter of the client.
std::optional<nlohmann::json> before_breadcrumb(nlohmann::json breadcrumb);

// Builds the configuration, makes the consent flag (false), probes the ingest host and makes the
// client active or inert. Logs nothing.
CrashReportSetup setup_crash_reporting(const TelemetryEnv& env, const CrashReportSetupOptions& options = {});

// After the logging pipeline is installed: logs "telemetry config" and sets the start-up tags
// (on an active client only).
void finish_crash_report_setup(const TelemetryEnv& env, const CrashReportSetup& setup);

// Records the consent answer on the active client's scope; nothing with an inert client.
void set_consent_tag(bool granted);

}  // namespace tolvarek_desktop::telemetry
