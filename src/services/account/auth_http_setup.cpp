/*
 * Assembles the authenticated client from its parts: a token provider joins the stored tokens, the
 * refresh transport and the reauth notice, and the client is built on top. The store and the
 * notifier keep a reference to `app`, which must therefore outlive the client.
 */
#include "services/account/auth_http_setup.h"

#include <utility>

#include "build_info.h"
#include "services/account/config_token_store.h"
#include "services/account/http_refresh_transport.h"

namespace tolvarek_desktop::services {

std::shared_ptr<AuthedHttpClient> build_auth_http(runtime::AppHandle& app, const std::string& api_base_url) {
  const std::string app_version = build_info::kVersion;
  auto transport =
      std::make_shared<HttpRefreshTransport>(oauth_desktop_refresh_urls(api_base_url), api_base_url, app_version);
  auto tokens = std::make_shared<TokenProvider>(std::make_shared<ConfigTokenStore>(app), std::move(transport),
                                                std::make_shared<UiReauthNotifier>(app));
  return std::make_shared<AuthedHttpClient>(api_base_url, app_version, std::move(tokens));
}

}  // namespace tolvarek_desktop::services
