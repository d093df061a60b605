#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "commands/dispatcher.h"
#include "shell/plugin_router.h"

namespace tolvarek_desktop::shell {

// The page side of IPC: every web view made here gets the bridge script and a script-message
// handler with reply. Each call is routed off the main thread and answered exactly once, on the
// main thread. Main thread only; the dispatcher and router must outlive every view.
class IpcBridge {
 public:
  IpcBridge(commands::Dispatcher& dispatcher, const PluginRouter& router, std::string app_scheme)
      : dispatcher_(dispatcher), router_(router), app_scheme_(std::move(app_scheme)) {}

  // A new web view in `context` whose pages can call the backend as `label`.
  WebKitWebView* create_view(WebKitWebContext* context, WebKitSettings* settings, const std::string& label,
                             bool controlled_by_automation);

  const std::string& app_scheme() const { return app_scheme_; }

  commands::Dispatcher& dispatcher() { return dispatcher_; }
  const PluginRouter& router() const { return router_; }

 private:
  commands::Dispatcher& dispatcher_;
  const PluginRouter& router_;
  std::string app_scheme_;
};

}  // namespace tolvarek_desktop::shell
