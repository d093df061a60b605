/*
 * Decides whether a page's plug-in call may run and hands it to the handler stored under its full
 * command string. The caller's labels and page address become a CallOrigin, check_access turns
 * that into a decision, and the scopes of the decision travel to the handler inside the call, so
 * that it can judge its own arguments. The handler map is read without a lock, so registration has
 * to be finished before calls arrive on other threads.
 */
#include "shell/plugin_router.h"

#include <memory>
#include <mutex>

namespace tolvarek_desktop::shell {

PluginRouter::PluginRouter() : PluginRouter(build_permission_table()) {}

PluginRouter::PluginRouter(PermissionTable permissions, std::string app_scheme)
    : permissions_(std::move(permissions)), app_scheme_(std::move(app_scheme)) {}

std::string_view plugin_command_name(std::string_view command) {
  auto bar = command.find('|');
  return bar == std::string_view::npos ? command : command.substr(bar + 1);
}

commands::CommandArgs plugin_args(const PluginCall& call) {
  // Both branches of the conditional below are const lvalues, so picking one copies no JSON.
  static const nlohmann::json kEmpty = nlohmann::json::object();
  return commands::CommandArgs(plugin_command_name(call.command), call.args.is_object() ? call.args : kEmpty);
}

void PluginRouter::add(const std::string& command, PluginHandler handler, PluginRuns runs) {
  // Adding the same command again replaces the earlier handler.
  handlers_[command] = Entry{std::move(handler), runs};
}

bool PluginRouter::runs_on_command_pool(const std::string& command) const {
  auto it = handlers_.find(command);
  return it != handlers_.end() && it->second.runs == PluginRuns::OnCommandPool;
}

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
  // Looked up after the check, so a command that is neither permitted nor registered gets the
  // refusal, not the not-found text.
  auto it = handlers_.find(call.command);
  if (it == handlers_.end()) {
    answer(commands::CommandReply::failure_text(commands::Dispatcher::not_found_text(call.command)));
    return;
  }
  PluginCall granted = call;
  // Overwrites whatever scopes the incoming call carried.
  granted.scopes = std::move(decision.scopes);
  // The handler is trusted to answer once; a second answer or an escaping exception must still
  // leave the page's promise settled exactly once.
  auto answered = std::make_shared<std::once_flag>();
  // A handler may keep copies of this function after `handle` has returned; they share one flag
  // through the pointer, which a flag on the stack could not offer.
  auto once = [answer, answered](commands::CommandReply reply) {
    std::call_once(*answered, [&] { answer(std::move(reply)); });
  };
  try {
    it->second.handler(granted, once);
  } catch (const commands::ArgumentError& e) {
    // These catches cover what is thrown before the handler returns. Work a handler passes to
    // another thread has to turn its own exceptions into an answer.
    once(commands::invalid_args_reply(plugin_command_name(call.command), e));
  } catch (const std::exception& e) {
    once(commands::CommandReply::failure_text(e.what()));
  } catch (...) {
    once(commands::CommandReply::failure_text("plugin command failed"));
  }
}

}  // namespace tolvarek_desktop::shell
