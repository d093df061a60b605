#pragma once

#include <memory>
#include <string>

#include "runtime/app_handle.h"
#include "services/auth_http/entry.h"

namespace tolvarek_desktop::services {

// The one client of the process: a token provider over "config.toml", the refresh endpoint of
// `api_base_url` and the interface's reauth event, with the build's version as X-App-Version.
std::shared_ptr<AuthedHttpClient> build_auth_http(runtime::AppHandle& app, const std::string& api_base_url);

}  // namespace tolvarek_desktop::services
