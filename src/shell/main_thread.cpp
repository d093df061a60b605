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

// The burst of work run at once by run_on_main_within_slice, closed by a source of high
// priority: it runs as soon as the loop regains control.
bool g_burst_open = false;
std::chrono::steady_clock::time_point g_burst_deadline;

gboolean close_burst(gpointer) {
  g_burst_open = false;
  return G_SOURCE_REMOVE;
}

void enqueue(std::function<void()> fn) {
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

}  // namespace

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

void run_on_main(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  enqueue(std::move(fn));
}

void run_on_main_within_slice(std::function<void()> fn) {
  const auto now = std::chrono::steady_clock::now();
  if (!g_burst_open) {
    g_burst_open = true;
    g_burst_deadline = now + kSlice;
    g_idle_add_full(G_PRIORITY_HIGH, close_burst, nullptr, nullptr);
  }
  bool waiting = false;
  {
    std::lock_guard lock(g_mutex);
    waiting = !g_queue.empty();
  }
  // Behind waiting work it queues too, so calls keep their order.
  if (!waiting && now < g_burst_deadline) {
    fn();
    return;
  }
  enqueue(std::move(fn));
}

}  // namespace tolvarek_desktop::shell
