#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>

#include "commands/dispatcher.h"
#include "shell/permissions.h"

namespace tolvarek_desktop::shell {

// One "plugin:<name>|<command>" call from the page.
struct PluginCall {
  std::string command;       // e.g. "plugin:path|join"
  nlohmann::json args;       // the arguments object
  std::string window_label;  // "main", or the label of the automation window
  std::string page_url;      // URL of the calling page (always on the app scheme)
  std::string webview_label;  // empty: same as window_label
  AccessScopes scopes;        // filled by the router from the grants that let the call through
};

using PluginAnswer = std::function<void(commands::CommandReply)>;
using PluginHandler = std::function<void(const PluginCall&, PluginAnswer)>;

// Routes plug-in calls to their handlers after checking the interface permissions. Handlers that
// need the GTK main thread are registered by the shell; the others live beside the router.
class PluginRouter {
 public:
  // Uses the application's built-in permission table.
  PluginRouter();
  explicit PluginRouter(PermissionTable permissions, std::string app_scheme = "tolvarek");

  void add(const std::string& command, PluginHandler handler);

  // Answers the call exactly once: the handler's reply, or the permission refusal, or the
  // not-found text for an unknown plug-in command.
  void handle(const PluginCall& call, PluginAnswer answer) const;

  bool has(const std::string& command) const { return handlers_.count(command) != 0; }

  // The permission check alone, as `handle` applies it.
  AccessDecision check(const PluginCall& call) const;

 private:
  PermissionTable permissions_;
  std::string app_scheme_;
  std::map<std::string, PluginHandler> handlers_;
};

}  // namespace tolvarek_desktop::shell
