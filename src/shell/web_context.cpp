/*
 * Builds the WebKit context and serves the interface's files over the application's own scheme. A
 * request arrives on the main thread, is resolved on the blocking pool and goes back to the main
 * thread, where the bytes become a WebKit response. One extra reference keeps the request alive
 * along that path, and whichever end completes it, reply or refusal, drops that reference.
 */
#include "shell/web_context.h"

#include <libsoup/soup.h>

#include <memory>
#include <string>

#include "logging/log.h"
#include "runtime/thread_pool.h"
#include "shell/main_thread.h"

namespace tolvarek_desktop::shell {

namespace {

// Only the phrase falls back for other codes; the status number itself is sent unchanged.
const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    default: return "Internal Server Error";
  }
}

void finish(WebKitURISchemeRequest* request, AssetResponse response) {
  // The body moves to the heap so that the GBytes can point into it without a copy. Its free
  // function deletes the string with the last reference, which may come after this function
  // returns, while WebKit still reads the stream.
  auto* body = new std::string(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), reason_phrase(response.status));
  if (!response.mime_type.empty()) webkit_uri_scheme_response_set_content_type(reply, response.mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The content type also goes into the header map, where fetch() and XHR read it.
  if (!response.mime_type.empty()) soup_message_headers_replace(headers, "Content-Type", response.mime_type.c_str());
  // Appending keeps repeated header names as separate entries, where a replace would leave only
  // the last value.
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, reply);
  // These calls drop only the local references: the reply holds the stream and the stream holds
  // the bytes. The request's unref at the end pairs with the ref taken in on_app_scheme_request.
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
  g_object_unref(request);
}

// Decompressing the main script takes tens of milliseconds: done on the blocking pool so the
// window keeps drawing, then answered on the main thread.
void on_app_scheme_request(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto* assets = static_cast<const AssetResolver*>(user_data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string request_path = path ? path : "/";
  // WebKit's own reference is not promised beyond this callback, and the answer comes later from
  // another task.
  g_object_ref(request);
  bool queued = runtime::blocking_pool().post([assets, request, request_path] {
    AssetResponse response = assets->resolve(request_path);
    // WebKit objects are touched on the main thread only, so the pool hands over the finished
    // response; the lambda is mutable so that the body can be moved instead of copied.
    run_on_main([request, response = std::move(response)]() mutable { finish(request, std::move(response)); });
  });
  // A refused post means the task will never run, so the request is ended with an error here;
  // otherwise the page would wait forever and the reference would leak.
  if (!queued) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "the application is shutting down");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_object_unref(request);
  }
}

}  // namespace

WebKitMemoryPressureSettings* memory_pressure_settings(const WebMemoryPressure& pressure) {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  // The thresholds below are fractions of this limit: with 500 MB, 0.1 acts at 50 MB and 0.8 at
  // 400 MB.
  webkit_memory_pressure_settings_set_memory_limit(settings, pressure.limit_mb);
  // WebKit refuses a conservative threshold that is not below the strict one in place, and a
  // strict one not above the conservative one: the order depends on the values.
  if (pressure.conservative < webkit_memory_pressure_settings_get_strict_threshold(settings)) {
    // The default 0.1 is below WebKit's initial strict 0.5, so it goes in first and 0.8 then fits
    // above it.
    webkit_memory_pressure_settings_set_conservative_threshold(settings, pressure.conservative);
    webkit_memory_pressure_settings_set_strict_threshold(settings, pressure.strict);
  } else {
    // With 0.6 and 0.8, a conservative 0.6 would be refused against the initial 0.5, so strict
    // rises to 0.8 first. Either order relies on conservative being below strict.
    webkit_memory_pressure_settings_set_strict_threshold(settings, pressure.strict);
    webkit_memory_pressure_settings_set_conservative_threshold(settings, pressure.conservative);
  }
  webkit_memory_pressure_settings_set_poll_interval(settings, pressure.poll_seconds);
  return settings;
}

std::string app_url(const std::string& scheme, const std::string& file) {
  // Leading slashes are dropped so that "/index.html" and "index.html" give the same URL; an empty
  // file gives the root.
  std::string path = file;
  while (!path.empty() && path.front() == '/') path.erase(path.begin());
  return scheme + "://localhost/" + path;
}

WebKitWebContext* create_web_context(const AppContext& context, const AssetResolver& assets,
                                     const std::string& data_dir, const std::string& cache_dir, bool automation) {
  // Local storage holds the interface's preferences (language, consent): keep it with the
  // application's data rather than in WebKit's per-program default place.
  std::string web_data = data_dir + "/webview";
  std::string web_cache = cache_dir + "/webview";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", web_data.c_str(), "base-cache-directory", web_cache.c_str(), nullptr);
  WebKitMemoryPressureSettings* pressure = memory_pressure_settings(WebMemoryPressure{});
  // Both properties can be set only at construction, hence g_object_new with the two of them ready
  // beforehand.
  auto* ctx = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                              "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(manager);

  // The sandbox setting has to be in place before the context starts its first web process.
  webkit_web_context_set_sandbox_enabled(ctx, TRUE);
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  const std::string& scheme = context.asset_scheme;
  // The null destroy notifier leaves the resolver with the caller. The const_cast only fits the
  // gpointer parameter; the handler reads it back as const.
  webkit_web_context_register_uri_scheme(ctx, scheme.c_str(), on_app_scheme_request,
                                         const_cast<AssetResolver*>(&assets), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  if (automation) webkit_web_context_set_automation_allowed(ctx, TRUE);
  return ctx;
}

}  // namespace tolvarek_desktop::shell
