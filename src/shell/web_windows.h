#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/app_handle.h"

namespace tolvarek_desktop::shell {

// The application's windows on external pages (the account portal). Each has a web context of
// its own, ephemeral (no cookies or storage kept), without the page bridge or the application's
// scheme; every navigation and new-window request passes the window's filter first. Labels may
// be asked about from any thread; windows are made and shown on the main thread.
class WebWindows {
 public:
  explicit WebWindows(GtkApplication* app) : app_(app) {}
  ~WebWindows();
  WebWindows(const WebWindows&) = delete;
  WebWindows& operator=(const WebWindows&) = delete;

  bool has(const std::string& label) const;
  // Any thread; the focus is given on the main thread.
  void focus(const std::string& label);
  // Any thread but the main one: waits for the main thread to make the window. Empty on success.
  std::optional<std::string> create(const runtime::AppHandle::WebWindow& spec);

 private:
  struct Entry;
  std::optional<std::string> create_on_main(const runtime::AppHandle::WebWindow& spec);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
  static void on_destroy(GtkWidget*, gpointer);

  GtkApplication* app_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry*> windows_;
};

}  // namespace tolvarek_desktop::shell
