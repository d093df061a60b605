#include "shell/plugin_router.h"

#include <memory>
#include <mutex>

namespace tolvarek_desktop::shell {

PluginRouter::PluginRouter() : PluginRouter(build_permission_table()) {}

PluginRouter::PluginRouter(PermissionTable permissions, std::string app_scheme)
    : permissions_(std::move(permissions)), app_scheme_(std::move(app_scheme)) {}

void PluginRouter::add(const std::string& command, PluginHandler handler) { handlers_[command] = std::move(handler); }

AccessDecision PluginRouter::check(const PluginCall& call) const {
  CallOrigin origin;
  origin.window_label = call.window_label;
  origin.webview_label = call.webview_label.empty() ? call.window_label : call.webview_label;
  origin.local = is_local_origin(call.page_url, app_scheme_);
  return check_access(permissions_, call.command, origin);
}

void PluginRouter::handle(const PluginCall& call, PluginAnswer answer) const {
  AccessDecision decision = check(call);
  if (!decision.allowed) {
    answer(commands::CommandReply::failure_text(decision.refusal));
    return;
  }
  auto it = handlers_.find(call.command);
  if (it == handlers_.end()) {
    answer(commands::CommandReply::failure_text(commands::Dispatcher::not_found_text(call.command)));
    return;
  }
  PluginCall granted = call;
  granted.scopes = std::move(decision.scopes);
  // The handler is trusted to answer once; a second answer or an escaping exception must still
  // leave the page's promise settled exactly once.
  auto answered = std::make_shared<std::once_flag>();
  auto once = [answer, answered](commands::CommandReply reply) {
    std::call_once(*answered, [&] { answer(std::move(reply)); });
  };
  try {
    it->second(granted, once);
  } catch (const std::exception& e) {
    once(commands::CommandReply::failure_text(e.what()));
  } catch (...) {
    once(commands::CommandReply::failure_text("plugin command failed"));
  }
}

}  // namespace tolvarek_desktop::shell
