#pragma once

#include <functional>
#include <string_view>

#include "runtime/app_handle.h"

namespace tolvarek_desktop::shell {

// Pages of the product web site that the Help menu opens in the desktop's browser.
inline constexpr const char* kPrivacyPageUrl = "https://tolvarek.app/privacy";
inline constexpr const char* kOpenSourceLicensesPageUrl = "https://tolvarek.app/open-source-licenses";

// Acts on one menu choice: quits, opens a page, or hands the choice to the interface as an event
// with {"source": "menu"}. Unknown identifiers do nothing; a failed emit or open stays silent.
void handle_menu_event(runtime::AppHandle& app, std::string_view item_id, const std::function<void()>& quit);

}  // namespace tolvarek_desktop::shell
