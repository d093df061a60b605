#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/app_handle.h"
#include "services/service_error.h"
#include "services/support/diagnostics_bundle.h"

namespace tolvarek_desktop::services {

// The maker's website and support address; the interface carries the same two values.
inline constexpr const char* kSupportWebsiteUrl = "https://tolvarek.app";
inline constexpr const char* kSupportEmailAddress = "support@tolvarek.app";

// The query of the support page address, in this order.
struct SupportUrlContext {
  std::string version;
  std::string os;
  std::string locale;
  std::string device;
};

// "linux-<architecture of this build>", e.g. "linux-x86_64".
std::string support_os_name();

// Form-urlencoding of the UTF-8 bytes with every space as %20 (never a bare "+"): letters,
// digits and "*-._" stay, every other byte becomes %XX in upper-case hex.
std::string encode_query_value(std::string_view text);

// base without trailing "/", then path, then ?version=&os=&locale=&device= with encoded values.
std::string build_support_url(std::string_view base, std::string_view path, const SupportUrlContext& context);

std::string support_email_subject(std::string_view version);
// Nine CR LF separated lines naming the bundle folder and its "diagnostics.json".
std::string support_email_body(std::string_view bundle_dir, std::string_view diagnostics_path);
// mailto:<address>?subject=<encoded>&body=<encoded>
std::string build_support_mailto(std::string_view address, std::string_view subject, std::string_view body);

// Opens the support website's page for this installation (version, system, `locale`, device
// identifier) in the user's browser. Internal "[open_support_page] <reason>" when none takes it.
Checked<void> open_support_page(runtime::AppHandle& app, std::string_view locale, std::string_view app_version);

// Opens a new e-mail to the support address that names the bundle, and the bundle's folder.
// Neither program is required: the flow never fails.
void open_support_email(runtime::AppHandle& app, const DiagnosticsBundleResult& bundle, std::string_view app_version);

}  // namespace tolvarek_desktop::services
