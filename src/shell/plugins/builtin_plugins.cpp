#include "shell/plugins/builtin_plugins.h"

#include <string>

#include "commands/dispatcher.h"
#include "shell/plugins/path_plugin.h"
#include "shell/plugins/process_restart.h"
#include "shell/plugins/resource_table.h"

namespace tolvarek_desktop::shell {

namespace {

using commands::CommandReply;

std::string short_name(const std::string& command) {
  auto bar = command.find('|');
  return bar == std::string::npos ? command : command.substr(bar + 1);
}

// Reads the arguments inside `body`; unreadable arguments answer the dispatcher's text.
template <typename Body>
void with_args(const PluginCall& call, const PluginAnswer& answer, Body body) {
  static const nlohmann::json kEmpty = nlohmann::json::object();
  const nlohmann::json& raw = call.args.is_object() ? call.args : kEmpty;
  std::string name = short_name(call.command);
  commands::CommandArgs args(name, raw);
  try {
    answer(body(args));
  } catch (const commands::ArgumentError& e) {
    answer(CommandReply::failure_text("invalid args `" + e.key() + "` for command `" + name + "`: " + e.what()));
  }
}

}  // namespace

void register_builtin_plugins(PluginRouter& router, runtime::AppHandle& app, const AppContext& context) {
  const AppContext* ctx = &context;
  runtime::AppHandle* handle = &app;

  router.add("plugin:app|version", [ctx](const PluginCall&, PluginAnswer answer) {
    answer(CommandReply::success(ctx->package.version));
  });
  router.add("plugin:app|name", [ctx](const PluginCall&, PluginAnswer answer) {
    answer(CommandReply::success(ctx->package.name));
  });
  router.add("plugin:app|identifier", [ctx](const PluginCall&, PluginAnswer answer) {
    answer(CommandReply::success(ctx->identifier));
  });

  router.add("plugin:path|join", [](const PluginCall& call, PluginAnswer answer) {
    with_args(call, answer, [](const commands::CommandArgs& args) {
      return CommandReply::success(join_paths(args.required<std::vector<std::string>>("paths")));
    });
  });
  router.add("plugin:path|resolve_directory", [ctx, handle](const PluginCall& call, PluginAnswer answer) {
    with_args(call, answer, [&](const commands::CommandArgs& args) {
      auto directory = args.required<std::int64_t>("directory");
      auto sub = args.optional<std::string>("path");
      DirectoryResult dir = resolve_base_directory(static_cast<int>(directory), *handle, ctx->identifier);
      if (!dir.path) return CommandReply::failure_text(dir.error);
      if (sub && !sub->empty()) return CommandReply::success(join_paths({*dir.path, *sub}));
      return CommandReply::success(*dir.path);
    });
  });

  router.add("plugin:resources|close", [](const PluginCall& call, PluginAnswer answer) {
    with_args(call, answer, [](const commands::CommandArgs& args) {
      auto rid = args.required<std::uint32_t>("rid");
      if (!shared_resources().close(rid))
        return CommandReply::failure_text("resource id " + std::to_string(rid) + " is invalid");
      return CommandReply::success(nullptr);
    });
  });

  router.add("plugin:opener|open_url", [handle](const PluginCall& call, PluginAnswer answer) {
    with_args(call, answer, [&](const commands::CommandArgs& args) {
      auto url = args.required<std::string>("url");
      auto with = args.optional<std::string>("with");
      if (auto refused = check_opener_url(call.scopes, url, with)) return CommandReply::failure_text(*refused);
      if (auto error = handle->open_url(url)) return CommandReply::failure_text(*error);
      return CommandReply::success(nullptr);
    });
  });

  router.add("plugin:process|restart", [](const PluginCall&, PluginAnswer answer) {
    // Returns only when the restart could not happen.
    if (auto error = request_restart()) {
      answer(CommandReply::failure_text(*error));
      return;
    }
    answer(CommandReply::success(nullptr));
  });
}

}  // namespace tolvarek_desktop::shell
