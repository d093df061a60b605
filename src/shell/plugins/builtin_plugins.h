#pragma once

#include "runtime/app_handle.h"
#include "shell/app_config.h"
#include "shell/plugin_router.h"

namespace tolvarek_desktop::shell {

// Registers the plug-in commands that need no GTK: app, path, resources, opener, process.
// `context` and `app` must outlive the router.
void register_builtin_plugins(PluginRouter& router, runtime::AppHandle& app, const AppContext& context);

}  // namespace tolvarek_desktop::shell
