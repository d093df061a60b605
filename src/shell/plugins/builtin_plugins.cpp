/*
 * Connects the plug-in commands that need no GTK to the code that does the work: each handler
 * reads its arguments, calls one or two functions and turns the outcome into a success or failure
 * reply. An argument that cannot be read is not handled here; the exception leaves the handler
 * before it has answered, and the router replies.
 */
#include "shell/plugins/builtin_plugins.h"

#include <string>

#include "commands/dispatcher.h"
#include "shell/plugins/path_plugin.h"
#include "shell/plugins/process_restart.h"
#include "shell/plugins/resource_table.h"

namespace tolvarek_desktop::shell {

using commands::CommandReply;

void register_builtin_plugins(PluginRouter& router, runtime::AppHandle& app, const AppContext& context) {
  // The handlers outlive this function, so they copy these pointers and read through them at each
  // call.
  const AppContext* ctx = &context;
  runtime::AppHandle* handle = &app;

  // Answers from memory: given at once, like the dispatcher's fixed answers.
  router.add(
      "plugin:app|version",
      [ctx](const PluginCall&, PluginAnswer answer) { answer(CommandReply::success(ctx->package.version)); },
      PluginRuns::AtOnce);
  router.add(
      "plugin:app|name",
      [ctx](const PluginCall&, PluginAnswer answer) { answer(CommandReply::success(ctx->package.name)); },
      PluginRuns::AtOnce);
  router.add(
      "plugin:app|identifier",
      [ctx](const PluginCall&, PluginAnswer answer) { answer(CommandReply::success(ctx->identifier)); },
      PluginRuns::AtOnce);
  router.add(
      "plugin:path|join",
      [](const PluginCall& call, PluginAnswer answer) {
        auto args = plugin_args(call);
        // Joining works on the text alone and touches no file, which lets this command run on the
        // delivering thread.
        answer(CommandReply::success(join_paths(args.required<std::vector<std::string>>("paths"))));
      },
      PluginRuns::AtOnce);

  // The user directories come from a file in the user's configuration.
  router.add("plugin:path|resolve_directory", [ctx, handle](const PluginCall& call, PluginAnswer answer) {
    auto args = plugin_args(call);
    auto directory = args.required<std::int64_t>("directory");
    auto sub = args.optional<std::string>("path");
    DirectoryResult dir = resolve_base_directory(static_cast<int>(directory), *handle, ctx->identifier);
    if (!dir.path) return answer(CommandReply::failure_text(dir.error));
    // A missing and an empty "path" both give the bare directory. Otherwise "/home/u/Documents"
    // with "a/../b" becomes "/home/u/Documents/b".
    if (sub && !sub->empty()) return answer(CommandReply::success(join_paths({*dir.path, *sub})));
    answer(CommandReply::success(*dir.path));
  });

  // Closing a resource may end the work behind it.
  router.add("plugin:resources|close", [](const PluginCall& call, PluginAnswer answer) {
    auto rid = plugin_args(call).required<std::uint32_t>("rid");
    // Closing the same id twice fails the second time, because the first close removed the entry.
    if (!shared_resources().close(rid))
      return answer(CommandReply::failure_text("resource id " + std::to_string(rid) + " is invalid"));
    answer(CommandReply::success(nullptr));
  });

  router.add("plugin:opener|open_url", [handle](const PluginCall& call, PluginAnswer answer) {
    auto args = plugin_args(call);
    auto url = args.required<std::string>("url");
    auto with = args.optional<std::string>("with");
    // Has to come before open_url, which receives no scopes. `with` is used for this check alone:
    // open_url is given just the address.
    if (auto refused = check_opener_url(call.scopes, url, with)) return answer(CommandReply::failure_text(*refused));
    if (auto error = handle->open_url(url)) return answer(CommandReply::failure_text(*error));
    answer(CommandReply::success(nullptr));
  });

  router.add("plugin:process|restart", [](const PluginCall&, PluginAnswer answer) {
    // Returns only when the restart could not happen.
    if (auto error = request_restart()) {
      answer(CommandReply::failure_text(*error));
      return;
    }
    // Reached when a restart hook reported success. Without a hook a successful restart replaces
    // the process image, so this call does not come back to answer.
    answer(CommandReply::success(nullptr));
  });
}

}  // namespace tolvarek_desktop::shell
