#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "commands/dispatcher.h"
#include "shell/permissions.h"

namespace tolvarek_desktop::shell {

// One "plugin:<name>|<command>" call from the page.
struct PluginCall {
  std::string command;        // e.g. "plugin:path|join"
  nlohmann::json args;        // the arguments object
  std::string window_label;   // "main", or the label of the automation window
  std::string page_url;       // URL of the calling page (always on the app scheme)
  std::string webview_label;  // empty: same as window_label
  AccessScopes scopes;        // filled by the router from the grants that let the call through
};

using PluginAnswer = std::function<void(commands::CommandReply)>;
using PluginHandler = std::function<void(const PluginCall&, PluginAnswer)>;

// Where a plug-in handler runs. Like the dispatcher's fixed answers, a handler that only reads
// memory answers at once on the delivering thread; one that may wait (files, processes, the
// network) runs on the command pool.
enum class PluginRuns { OnCommandPool, AtOnce };

// The plug-in's own command name ("join" for "plugin:path|join"), as argument errors name it.
std::string_view plugin_command_name(std::string_view command);

// Reads a call's arguments; arguments that are not an object read as an empty one. A handler
// lets commands::ArgumentError escape and the router answers it in the dispatcher's words.
commands::CommandArgs plugin_args(const PluginCall& call);

// Routes plug-in calls to their handlers after checking the interface permissions. Handlers that
// need the GTK main thread are registered by the shell; the others live beside the router.
class PluginRouter {
 public:
  // Uses the application's built-in permission table.
  PluginRouter();
  explicit PluginRouter(PermissionTable permissions, std::string app_scheme = "tolvarek");

  void add(const std::string& command, PluginHandler handler, PluginRuns runs = PluginRuns::OnCommandPool);

  // Answers the call exactly once: the handler's reply, the invalid-arguments text for an
  // argument it could not read, the permission refusal, or the not-found text for an unknown
  // plug-in command.
  void handle(const PluginCall& call, PluginAnswer answer) const;

  bool has(const std::string& command) const { return handlers_.count(command) != 0; }
  // True only for a registered handler that may wait: refusals and unknown names are answered
  // at once wherever the call arrives.
  bool runs_on_command_pool(const std::string& command) const;

  // The permission check alone, as `handle` applies it.
  AccessDecision check(const PluginCall& call) const;

 private:
  PermissionTable permissions_;
  std::string app_scheme_;
  struct Entry {
    PluginHandler handler;
    PluginRuns runs;
  };
  std::map<std::string, Entry> handlers_;
};

}  // namespace tolvarek_desktop::shell
