#include <string>
#include <variant>

#include "app/app_state.h"
#include "build_info.h"
#include "commands/diagnostics.h"
#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "logging/log.h"
#include "services/local_config.h"
#include "services/support.h"

namespace tolvarek_desktop::commands {

namespace {

constexpr const char* kTarget = "support";

// Any failure to read the configuration only leaves the identifier out.
std::string device_id(const runtime::AppHandle& app) {
  auto config = services::read_local_config(app);
  if (auto* record = std::get_if<services::LocalConfig>(&config)) return record->device_id.value_or("");
  return "";
}

CommandReply open_support_page(CommandContext& ctx) {
  services::SupportUrlContext context;
  context.locale = ctx.args.required<std::string>("locale");
  context.device = device_id(ctx.app);
  context.version = build_info::kVersion;
  context.os = services::support_os_name();
  const std::string url = services::build_support_url(services::kSupportWebsiteUrl, "/support", context);
  if (auto error = ctx.app.open_url(url)) {
    return CommandReply::failure(CommandError::internal_op("open_support_page", *error));
  }
  TLOG_INFO(kTarget, "support page opened");
  return CommandReply::success(nullptr);
}

CommandReply open_support_email(CommandContext& ctx) {
  auto made = create_diagnostics_bundle(ctx.state);
  if (auto* err = std::get_if<std::string>(&made)) return CommandReply::failure_text(*err);
  const auto& bundle = std::get<services::DiagnosticsBundleResult>(made);

  const std::string mailto = services::build_support_mailto(
      services::kSupportEmailAddress, services::support_email_subject(build_info::kVersion),
      services::support_email_body(bundle.bundle_dir, bundle.diagnostics_path));
  // Neither program is required: the bundle is made and answered either way.
  (void)ctx.app.open_url(mailto);
  if (auto uri = services::folder_uri(bundle.bundle_path)) (void)ctx.app.open_url(*uri);

  TLOG_INFO(kTarget, "support email flow triggered", {"bundle_dir", bundle.bundle_dir});
  return CommandReply::success(bundle.to_json());
}

}  // namespace

void register_support_commands(CommandRegistry& registry) {
  registry.add("open_support_page", open_support_page);
  registry.add("open_support_email", open_support_email);
}

}  // namespace tolvarek_desktop::commands
