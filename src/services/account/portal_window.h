#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "services/account/account_error.h"

namespace tolvarek_desktop::runtime {
class AppHandle;
}

namespace tolvarek_desktop::services {

// The page address of a portal window: the base without trailing "/", one "/", the path without
// leading "/". Absent when that is no https URL.
std::optional<std::string> portal_page_url(const std::string& portal_base_url, std::string_view page_path);

// Whether a navigation of the portal window stays on the portal's own origin (scheme, host and
// port, a missing port being the scheme's default).
bool is_allowed_origin(std::string_view candidate, std::string_view reference);

// The window's navigation rule: its own origin stays in the window; an http or https address
// elsewhere goes to the default browser; anything else is only refused.
bool filter_portal_navigation(runtime::AppHandle& app, const std::string& portal_base_url, const std::string& target);

// Opens (or focuses, when the label is already open) a window on a page of the account portal.
std::optional<AccountError> open_portal_modal(runtime::AppHandle& app, const std::string& label,
                                              std::string_view page_path, const std::string& title,
                                              const std::string& portal_base_url);

}  // namespace tolvarek_desktop::services
