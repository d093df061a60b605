#pragma once

#include <webkit2/webkit2.h>

#include "shell/app_config.h"
#include "shell/asset_resolver.h"

namespace tolvarek_desktop::shell {

// The one web context of the process: the app scheme serving the embedded interface (secure and
// CORS-enabled, so module scripts with "crossorigin" load), the web process sandbox, website data
// kept under the application's own directories, the web processes' memory watch
// (`WebMemoryPressure`), and, with `automation`, WebDriver control.
// `assets` must outlive the context.
WebKitWebContext* create_web_context(const AppContext& context, const AssetResolver& assets,
                                     const std::string& data_dir, const std::string& cache_dir, bool automation);

// How the web processes watch their own memory. WebKit measures a process's private anonymous
// pages every `poll_seconds`: above `conservative` of `limit_mb` it drops the caches it can rebuild
// (fonts, styles, dead resources) and gives free heap back to the system; above `strict` it also
// throws away compiled code and collects garbage, on every check while above. With WebKit's own
// figures (a third of 3 GB) a web process keeps whatever a burst of work (the unlock, a long list)
// left behind; the dashboard settles just under 50 MB once trimmed. The strict threshold is kept
// high (400 MB): a screen above it would lose its compiled code at every check. The interval stays
// WebKit's 30 s: each check reads the process's whole memory map, some 40 ms on its main thread.
struct WebMemoryPressure {
  guint limit_mb = 500;
  double conservative = 0.1;
  double strict = 0.8;
  double poll_seconds = 30.0;
};

// WebKit's settings for `pressure`; the caller frees them (webkit_memory_pressure_settings_free).
WebKitMemoryPressureSettings* memory_pressure_settings(const WebMemoryPressure& pressure);

// "tolvarek://localhost/index.html" for the scheme "tolvarek" and the file "index.html".
std::string app_url(const std::string& scheme, const std::string& file);

}  // namespace tolvarek_desktop::shell
