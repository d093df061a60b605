/*
 * Decides at start-up whether crash reporting is active and connects its parts. Setup goes from
 * configuration through a reachability probe to the client, which is then shared by the global
 * binding, the crash handlers, the log bridge and the guard. With no client the same steps run on
 * a null pointer and do nothing. The closing step is separate because it logs, which needs the
 * pipeline that the bridge belongs to.
 */
#include "telemetry/crash_setup.h"

#include "build_info.h"
#include "logging/log.h"
#include "telemetry/crash_handler.h"
#include "telemetry/log_bridge.h"
#include "telemetry/reachability.h"
#include "telemetry/scrub.h"

namespace tolvarek_desktop::telemetry {

namespace {
nlohmann::json optional_text(const std::optional<std::string>& v) {
  return v ? "Some(\"" + *v + "\")" : std::string("None");
}
}  // namespace

// A moved-from guard holds null and does nothing. Unbinding happens only if this client is still
// the bound one, so a later one stays. The explicit close is needed because the crash handlers
// keep a reference, so dropping this one would not stop the thread.
CrashReportGuard::~CrashReportGuard() {
  if (!client_) return;
  if (current_client() == client_) bind_client(nullptr);
  client_->close(std::chrono::seconds(2));
}

std::optional<nlohmann::json> before_send(nlohmann::json event, const std::atomic<bool>& consent) {
  // Read for each event, so a changed answer applies from the next capture on.
  if (!consent.load()) return std::nullopt;
  nlohmann::json scrubbed = scrub_event_payload(event);
  if (!scrubbed.is_object()) return std::nullopt;
  return scrubbed;
}

std::optional<nlohmann::json> before_breadcrumb(nlohmann::json breadcrumb) {
  if (!breadcrumb.is_object()) return std::nullopt;
  auto kept = filter_breadcrumb(breadcrumb);
  if (!kept || !kept->is_object()) return std::nullopt;
  return kept;
}

CrashReportSetup setup_crash_reporting(const TelemetryEnv& env, const CrashReportSetupOptions& options) {
  CrashReportSetup s;
  s.config = build_sentry_config(env);
  s.release = s.config.release;
  s.consent = std::make_shared<std::atomic<bool>>(false);

  bool active = s.config.enabled && s.config.dsn && !s.config.dsn->empty();
  if (active) {
    // If no host can be read from the address, the probe is skipped and create() decides.
    if (auto host = sentry_host_from_dsn(*s.config.dsn))
      active = is_host_reachable(*host, options.probe_port, options.probe_timeout_ms);
  }
  std::shared_ptr<CrashReportClient> client;
  if (active) {
    const bool production = s.config.environment == "production";
    ClientOptions o;
    o.dsn = *s.config.dsn;
    o.release = s.config.release;
    o.environment = s.config.environment;
    o.sample_rate = 1.0;
    o.traces_sample_rate = production ? 0.0 : 1.0;
    // An event in production carries at most the 10 latest breadcrumbs, elsewhere 100.
    o.max_breadcrumbs = production ? 10 : 100;
    o.attach_stacktrace = false;
    o.send_default_pii = false;
    o.debug = false;
    // The filter shares ownership of the flag, since the client can outlive the setup object.
    o.before_send = [consent = s.consent](nlohmann::json e) { return before_send(std::move(e), *consent); };
    o.before_breadcrumb = [](nlohmann::json b) { return before_breadcrumb(std::move(b)); };
    o.ingest_base_url = options.ingest_base_url;
    // An address that is not a valid crash-report address leaves the client inert.
    client = CrashReportClient::create(std::move(o));
  }
  bind_client(client);
  install_crash_handlers(client);
  s.bridge = std::make_shared<CrashReportBridge>(client);
  // Must come last: it moves the pointer away, while the steps above take copies.
  s.guard = CrashReportGuard(std::move(client));
  return s;
}

void finish_crash_report_setup(const TelemetryEnv& env, const CrashReportSetup& s) {
  const auto host = s.config.dsn ? sentry_host_from_dsn(*s.config.dsn) : std::nullopt;
  // The addresses themselves stay out of the log; only whether each is set, and the host, are
  // recorded.
  logging::Fields fields{{"mode", optional_text(env.mode)},
                         {"sentry_env", optional_text(env.sentry_env)},
                         {"sentry_release", optional_text(env.sentry_release)},
                         {"sentry_telemetry_enabled", optional_text(env.sentry_telemetry_enabled)},
                         {"sentry_dsn_dev_set", env.sentry_dsn_dev.has_value()},
                         {"sentry_dsn_prod_set", env.sentry_dsn_prod.has_value()},
                         {"sentry_enabled", s.config.enabled},
                         {"sentry_environment", s.config.environment},
                         {"sentry_release_resolved", s.release}};
  if (host) fields.emplace_back("sentry_dsn_host", *host);
  if (logging::enabled(logging::Level::Info, "telemetry"))
    logging::emit(logging::Level::Info, "telemetry", "telemetry config", std::move(fields));

  // The version is the one this executable was built as, never a run-time variable.
  const auto tags = build_sentry_tags("linux", build_info::kVersion, s.config.environment, "core");
  if (const auto& client = s.guard.client())
    for (const auto& [k, v] : tags) client->set_tag(k, v);
}

// Changes the tag alone; the flag that before_send() reads is separate.
void set_consent_tag(bool granted) {
  if (auto client = current_client()) client->set_tag("telemetry_consent", granted ? "granted" : "denied");
}

}  // namespace tolvarek_desktop::telemetry
