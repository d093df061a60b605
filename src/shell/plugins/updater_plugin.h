#pragma once

#include "runtime/app_handle.h"
#include "services/updater/entry.h"
#include "shell/app_config.h"
#include "shell/plugin_router.h"

namespace tolvarek_desktop::shell {

// Download progress reaches the page as this event (the bridge has no channel transport): the
// page subscribes to it, passes a channel id as `onEvent` (a number, or the text
// "__CHANNEL__:<id>") and receives
//   {"channel": <id>, "message": {"event": "Started", "data": {"contentLength": <n or null>}}}
//   {"channel": <id>, "message": {"event": "Progress", "data": {"chunkLength": <n>}}}
//   {"channel": <id>, "message": {"event": "Finished"}}
// Progress pieces are gathered to at least 64 KiB each; their lengths add up to the download.
inline constexpr const char* kUpdaterProgressEvent = "updater://download-progress";

// The updater's settings from the configuration's "updater" section and the package version.
services::updater::UpdaterConfig updater_config_from_context(const AppContext& context);

// "plugin:updater|check", "|download", "|install" and "|download_and_install". An update found by
// check is a resource (its `rid`) until "plugin:resources|close". `app` must outlive the router.
void register_updater_plugin(PluginRouter& router, runtime::AppHandle& app, const AppContext& context);
void register_updater_plugin(PluginRouter& router, runtime::AppHandle& app, services::updater::UpdaterConfig config);

}  // namespace tolvarek_desktop::shell
