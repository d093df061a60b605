#include "shell/main_thread.h"

#include <glib-unix.h>
#include <glib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>

namespace tolvarek_desktop::shell {

namespace {

// Work handed to the main thread waits in one queue, drained by one source of the main loop in
// slices of a few milliseconds. A burst of a thousand replies then costs one source, and input and
// redraws still get their turn between slices.
constexpr auto kSlice = std::chrono::milliseconds(4);
constexpr int kDrainPriority = G_PRIORITY_HIGH_IDLE + 30;  // just after GTK's redraw

// The queue's entry is a list other threads push onto without a lock; the main thread takes it
// whole and keeps it, oldest first, in `g_ready`. So the main thread never waits on a lock a
// worker holds (a worker preempted while holding one on a loaded machine would stall the loop),
// and a worker only writes to an eventfd when the list was empty, never touching the loop's own
// lock.
struct Node {
  std::function<void()> fn;
  Node* next;
};
std::atomic<Node*> g_inbox{nullptr};
std::deque<std::function<void()>> g_ready;  // main thread only
int g_wake_fd = -1;
gpointer g_wake_tag = nullptr;

// Main thread only: moves what the other threads handed over behind what is already waiting.
void collect() {
  Node* list = g_inbox.exchange(nullptr, std::memory_order_acquire);
  Node* oldest_first = nullptr;
  while (list) {
    Node* next = list->next;
    list->next = oldest_first;
    oldest_first = list;
    list = next;
  }
  while (oldest_first) {
    Node* next = oldest_first->next;
    g_ready.push_back(std::move(oldest_first->fn));
    delete oldest_first;
    oldest_first = next;
  }
}

bool queue_waiting() { return !g_ready.empty() || g_inbox.load(std::memory_order_acquire) != nullptr; }

void drain() {
  const auto deadline = std::chrono::steady_clock::now() + kSlice;
  // Cleared before the list is taken: whatever comes after that finds the list empty and wakes
  // the loop again.
  std::uint64_t count = 0;
  while (read(g_wake_fd, &count, sizeof count) < 0 && errno == EINTR) {
  }
  collect();
  while (!g_ready.empty()) {
    std::function<void()> task = std::move(g_ready.front());
    g_ready.pop_front();
    task();
    // The rest waits for the loop's next turn; the source stays ready meanwhile.
    if (std::chrono::steady_clock::now() >= deadline) return;
    if (g_ready.empty()) collect();
  }
}

gboolean drain_prepare(GSource*, gint* timeout) {
  *timeout = -1;
  return !g_ready.empty();
}

gboolean drain_check(GSource* source) {
  return !g_ready.empty() || (g_source_query_unix_fd(source, g_wake_tag) & G_IO_IN) != 0;
}

gboolean drain_dispatch(GSource*, GSourceFunc, gpointer) {
  drain();
  return G_SOURCE_CONTINUE;
}

GSourceFuncs g_drain_funcs = {drain_prepare, drain_check, drain_dispatch, nullptr, nullptr, nullptr};

// The drain source lives as long as the process, on the default context.
void ensure_source() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (g_wake_fd < 0) g_error("main thread queue: no eventfd");
    GSource* source = g_source_new(&g_drain_funcs, sizeof(GSource));
    g_source_set_priority(source, kDrainPriority);
    g_source_set_name(source, "main-thread queue");
    g_wake_tag = g_source_add_unix_fd(source, g_wake_fd, G_IO_IN);
    // Not g_main_context_invoke: it would run the function on the calling thread whenever the
    // loop happens not to hold the context (before it starts, or between iterations).
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
  });
}

void enqueue(std::function<void()> fn) {
  ensure_source();
  Node* node = new Node{std::move(fn), g_inbox.load(std::memory_order_relaxed)};
  while (!g_inbox.compare_exchange_weak(node->next, node, std::memory_order_release, std::memory_order_relaxed)) {
  }
  if (node->next != nullptr) return;  // the list was not empty: the loop has been woken already
  const std::uint64_t one = 1;
  while (write(g_wake_fd, &one, sizeof one) < 0 && errno == EINTR) {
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
  // Behind waiting work it queues too, so calls keep their order.
  if (!queue_waiting() && now < g_burst_deadline) {
    fn();
    return;
  }
  ensure_source();
  collect();
  g_ready.push_back(std::move(fn));
}

}  // namespace tolvarek_desktop::shell
