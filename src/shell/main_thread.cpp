#include "shell/main_thread.h"

#include <glib.h>

#include <chrono>
#include <deque>
#include <mutex>

namespace tolvarek_desktop::shell {

namespace {

// Work handed to the main thread from other threads waits in one queue, drained by one idle
// source in slices of a few milliseconds. A burst of a thousand replies then costs one source,
// and input and redraws still get their turn between slices.
constexpr auto kSlice = std::chrono::milliseconds(4);
constexpr int kDrainPriority = G_PRIORITY_HIGH_IDLE + 30;  // just after GTK's redraw

std::mutex g_mutex;
std::deque<std::function<void()>> g_queue;
bool g_scheduled = false;

gboolean drain(gpointer) {
  const auto deadline = std::chrono::steady_clock::now() + kSlice;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(g_mutex);
      if (g_queue.empty()) {
        g_scheduled = false;
        return G_SOURCE_REMOVE;
      }
      task = std::move(g_queue.front());
      g_queue.pop_front();
    }
    task();
    if (std::chrono::steady_clock::now() >= deadline) return G_SOURCE_CONTINUE;
  }
}

}  // namespace

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

void run_on_main(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  bool schedule = false;
  {
    std::lock_guard lock(g_mutex);
    g_queue.push_back(std::move(fn));
    schedule = !g_scheduled;
    g_scheduled = true;
  }
  if (!schedule) return;
  // Not g_main_context_invoke: it would run the function on the calling thread whenever the
  // loop happens not to hold the context (before it starts, or between iterations).
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, kDrainPriority);
  g_source_set_callback(source, drain, nullptr, nullptr);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace tolvarek_desktop::shell
