#pragma once

#include <webkit2/webkit2.h>

#include "shell/app_config.h"
#include "shell/asset_resolver.h"

namespace tolvarek_desktop::shell {

// The one web context of the process: the app scheme serving the embedded interface (secure and
// CORS-enabled, so module scripts with "crossorigin" load), the web process sandbox, website data
// kept under the application's own directories, and, with `automation`, WebDriver control.
// `assets` must outlive the context.
WebKitWebContext* create_web_context(const AppContext& context, const AssetResolver& assets,
                                     const std::string& data_dir, const std::string& cache_dir, bool automation);

// "tolvarek://localhost/index.html" for the scheme "tolvarek" and the file "index.html".
std::string app_url(const std::string& scheme, const std::string& file);

}  // namespace tolvarek_desktop::shell
