/*
 * Builds the address of the support page and the support e-mail as text, then hands them to the
 * application handle to open. The two flows treat failure differently: the page flow returns an
 * error when the address can't be opened, while the e-mail flow ignores the outcome of both things
 * it opens. The e-mail attaches nothing; it names the bundle's paths, and the folder is opened
 * beside it.
 */
#include "services/support/support.h"

#include <variant>

#include "logging/log.h"
#include "runtime/file_io.h"
#include "services/account/entry.h"
#include "services/auth_http/entry.h"

namespace tolvarek_desktop::services {

// The architecture is chosen by the preprocessor, so it describes the build and not the machine: a
// 32-bit x86 build reports "linux-x86" on a 64-bit system too.
std::string support_os_name() {
#if defined(__x86_64__)
  constexpr const char* arch = "x86_64";
#elif defined(__aarch64__)
  constexpr const char* arch = "aarch64";
#elif defined(__i386__)
  constexpr const char* arch = "x86";
#elif defined(__arm__)
  constexpr const char* arch = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  constexpr const char* arch = "riscv64";
#else
  constexpr const char* arch = "unknown";
#endif
  return std::string("linux-") + arch;
}

// Spaces must become %20 because the same encoder serves mailto links, where a "+" would show up
// as a plus sign.
std::string encode_query_value(std::string_view text) { return encode_query_component(text, false); }

// The path is appended unencoded and needs its own leading slash, since all trailing ones are
// removed from the base. An empty value keeps its parameter, as in "&device=".
std::string build_support_url(std::string_view base, std::string_view path, const SupportUrlContext& context) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url(base);
  url += path;
  url += "?version=" + encode_query_value(context.version);
  url += "&os=" + encode_query_value(context.os);
  url += "&locale=" + encode_query_value(context.locale);
  url += "&device=" + encode_query_value(context.device);
  return url;
}

std::string support_email_subject(std::string_view version) {
  return "Support request - Tolvarek " + std::string(version);
}

// Lines end in CR LF, the line break a mailto body calls for once encoded as %0D%0A. The text is
// plain here; build_support_mailto does the encoding, so encoding it earlier would do it twice.
std::string support_email_body(std::string_view bundle_dir, std::string_view diagnostics_path) {
  std::string body;
  body += "Bonjour l'équipe support Tolvarek,\r\n";
  body += "\r\n";
  body += "Je rencontre un problème avec l'application.\r\n";
  body += "Pouvez-vous m'aider ?\r\n";
  body += "\r\n";
  body += "Dossier diagnostics : " + std::string(bundle_dir) + "\r\n";
  body += "Fichier diagnostics : " + std::string(diagnostics_path) + "\r\n";
  body += "\r\n";
  body += "Merci.";
  return body;
}

// The address goes in as it is, so it must already be fit for a mailto link.
std::string build_support_mailto(std::string_view address, std::string_view subject, std::string_view body) {
  return "mailto:" + std::string(address) + "?subject=" + encode_query_value(subject) +
         "&body=" + encode_query_value(body);
}

namespace {

constexpr const char* kTarget = "support";

// Any failure to read the configuration only leaves the identifier out.
std::string device_id(const runtime::AppHandle& app) {
  auto config = read_local_config(app);
  if (auto* record = std::get_if<LocalConfig>(&config)) return record->device_id.value_or("");
  return "";
}

}  // namespace

Checked<void> open_support_page(runtime::AppHandle& app, std::string_view locale, std::string_view app_version) {
  SupportUrlContext context;
  context.locale = std::string(locale);
  context.device = device_id(app);
  context.version = std::string(app_version);
  context.os = support_os_name();
  const std::string url = build_support_url(kSupportWebsiteUrl, "/support", context);
  // A value from open_url is the reason for failure; the success line below is logged only without
  // one.
  if (auto error = app.open_url(url)) return ServiceError::internal_op("open_support_page", *error);
  TLOG_INFO(kTarget, "support page opened");
  return {};
}

void open_support_email(runtime::AppHandle& app, const DiagnosticsBundleResult& bundle, std::string_view app_version) {
  const std::string mailto = build_support_mailto(kSupportEmailAddress, support_email_subject(app_version),
                                                  support_email_body(bundle.bundle_dir, bundle.diagnostics_path));
  (void)app.open_url(mailto);
  // The URI is made from the original path, not from the display text in the e-mail, so a folder
  // name with invalid UTF-8 isn't altered by replacement characters. An empty URI skips this step.
  if (const auto uri = runtime::file_uri(bundle.bundle_path); !uri.empty()) (void)app.open_url(uri);
  TLOG_INFO(kTarget, "support email flow triggered", {"bundle_dir", bundle.bundle_dir});
}

}  // namespace tolvarek_desktop::services
