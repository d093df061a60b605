/*
 * Opens a web window on a page of the account portal and confines it to the portal's origin.
 * open_portal_modal builds the address with portal_page_url and installs filter_portal_navigation
 * as the rule that the window asks about its navigations.
 */
#include "services/account/portal_window.h"

#include "runtime/app_handle.h"
#include "services/auth_http/entry.h"

namespace tolvarek_desktop::services {

std::optional<std::string> portal_page_url(const std::string& portal_base_url, std::string_view page_path) {
  while (!page_path.empty() && page_path.front() == '/') page_path.remove_prefix(1);
  auto parsed = parse_absolute_url(trim_base_url(portal_base_url) + "/" + std::string(page_path));
  // The portal's pages take the practitioner's password: never over plain http.
  if (!parsed || parsed.value().scheme != "https") return std::nullopt;
  return parsed.value().url;
}

bool is_allowed_origin(std::string_view candidate, std::string_view reference) {
  return same_origin(candidate, reference);
}

bool filter_portal_navigation(runtime::AppHandle& app, const std::string& portal_base_url, const std::string& target) {
  if (is_allowed_origin(target, portal_base_url)) return true;
  auto parsed = parse_absolute_url(target);
  // Only web schemes are passed on; the result of open_url is dropped because this window refuses
  // the navigation either way.
  if (parsed && (parsed.value().scheme == "https" || parsed.value().scheme == "http")) (void)app.open_url(target);
  return false;
}

std::optional<AccountError> open_portal_modal(runtime::AppHandle& app, const std::string& label,
                                              std::string_view page_path, const std::string& title,
                                              const std::string& portal_base_url) {
  // An open window is only focused: its page stays, and the page path, title and base given here
  // are not used.
  if (app.find_window(label)) {
    app.focus_window(label);
    return std::nullopt;
  }
  auto url = portal_page_url(portal_base_url, page_path);
  if (!url) return AccountError::http("invalid portal url");
  runtime::AppHandle::WebWindow window;
  window.label = label;
  window.url = *url;
  window.title = title;
  // The rule outlives this call, so the base is copied into it; the app handle is held by
  // reference and must live as long as the window.
  window.allow_navigation = [&app, base = portal_base_url](const std::string& target) {
    return filter_portal_navigation(app, base, target);
  };
  if (auto error = app.create_web_window(window)) return AccountError::http(*error);
  return std::nullopt;
}

}  // namespace tolvarek_desktop::services
