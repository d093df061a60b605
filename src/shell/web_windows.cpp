/*
 * Opens labelled windows on external pages and puts their navigations through the caller's filter.
 * Each window has a heap Entry, shared by the label map and the window's signal handlers; the
 * destroy handler is what deletes it. GTK calls run on the main thread, while mutex_ guards the
 * map so that other threads can query it.
 */
#include "shell/web_windows.h"

#include <webkit2/webkit2.h>

#include <condition_variable>
#include <functional>

#include "shell/main_thread.h"

namespace tolvarek_desktop::shell {

struct WebWindows::Entry {
  WebWindows* owner = nullptr;
  std::string label;
  GtkWindow* window = nullptr;
  std::function<bool(const std::string&)> allow;
};

WebWindows::~WebWindows() {
  std::lock_guard lock(mutex_);
  // Entries are not deleted here, as their windows may still be open; the null owner tells
  // on_destroy that the map is gone.
  for (auto& [label, entry] : windows_) entry->owner = nullptr;
}

bool WebWindows::has(const std::string& label) const {
  std::lock_guard lock(mutex_);
  return windows_.count(label) > 0;
}

void WebWindows::focus(const std::string& label) {
  // The lookup waits for the main thread, because the window may close before this task runs; a
  // missing label is then ignored.
  run_on_main([this, label] {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it != windows_.end()) gtk_window_present(it->second->window);
  });
}

std::optional<std::string> WebWindows::create(const runtime::AppHandle::WebWindow& spec) {
  // Waiting below on the main thread would block the very loop that has to run the task.
  if (on_main_thread()) return create_on_main(spec);
  std::mutex done_mutex;
  std::condition_variable done;
  bool finished = false;
  std::optional<std::string> result;
  run_on_main([&] {
    auto r = create_on_main(spec);
    std::lock_guard lock(done_mutex);
    result = std::move(r);
    finished = true;
    // Notifying under the lock keeps the waiting caller from returning, and destroying these
    // locals, before notify_one is done.
    done.notify_one();
  });
  std::unique_lock lock(done_mutex);
  // The predicate covers a task that finished before the wait began, as well as spurious wake-ups.
  done.wait(lock, [&] { return finished; });
  return result;
}

std::optional<std::string> WebWindows::create_on_main(const runtime::AppHandle::WebWindow& spec) {
  {
    std::lock_guard lock(mutex_);
    // A label already open counts as success: its window comes forward with its current page, and
    // the rest of the spec is unused.
    if (auto it = windows_.find(spec.label); it != windows_.end()) {
      gtk_window_present(it->second->window);
      return std::nullopt;
    }
  }
  if (!app_) return std::string("the application has no window system");
  // Nothing of the application's own context: no bridge, no tolvarek: scheme, no stored data.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_object_unref(context);

  auto* entry = new Entry{this, spec.label, nullptr, spec.allow_navigation};
  GtkWidget* window = gtk_application_window_new(app_);
  entry->window = GTK_WINDOW(window);
  gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
  // The size request makes the initial size the minimum too, so a resizable window can grow but
  // not shrink below it.
  gtk_widget_set_size_request(window, spec.width, spec.height);
  gtk_window_set_resizable(GTK_WINDOW(window), spec.resizable ? TRUE : FALSE);
  if (spec.centered) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&WebWindows::on_decide_policy), entry);
  g_signal_connect(window, "destroy", G_CALLBACK(&WebWindows::on_destroy), entry);
  {
    std::lock_guard lock(mutex_);
    windows_[spec.label] = entry;
  }
  // Loading starts once the filter is connected and the entry is in the map, so the first address
  // must pass `allow` as well.
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), spec.url.c_str());
  gtk_widget_show_all(window);
  return std::nullopt;
}

gboolean WebWindows::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer data) {
  auto* entry = static_cast<Entry*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;  // responses: WebKit's own handling
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  const std::string target = uri ? uri : "";
  // A new window is never opened here: the filter has sent the address to the browser if it may go.
  const bool allowed = entry->allow && entry->allow(target);
  if (allowed && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_policy_decision_use(decision);
  } else {
    // An entry without a filter ends here for every navigation, and so does a new-window action
    // even when the filter allowed it.
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void WebWindows::on_destroy(GtkWidget*, gpointer data) {
  auto* entry = static_cast<Entry*>(data);
  if (entry->owner) {
    std::lock_guard lock(entry->owner->mutex_);
    auto it = entry->owner->windows_.find(entry->label);
    // Comparing the pointer as well as the label ensures that a window removes only its own entry,
    // not another one stored under that label.
    if (it != entry->owner->windows_.end() && it->second == entry) entry->owner->windows_.erase(it);
  }
  delete entry;
}

}  // namespace tolvarek_desktop::shell
