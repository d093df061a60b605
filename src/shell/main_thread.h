#pragma once

#include <functional>

namespace tolvarek_desktop::shell {

// Runs `fn` on the GTK main thread: at once when called there while the loop owns the context,
// else from the main loop's queue, in call order, a slice of a few milliseconds per turn of the
// loop. Never waits, and never makes the main thread wait for the caller.
void run_on_main(std::function<void()> fn);

// Main thread only. Runs `fn` now while work handed over this way has taken less than one slice
// since the loop last turned to its other sources, else queues it behind the waiting work. A
// burst of page calls, which WebKit delivers hundreds at a time, then never holds the loop for
// longer than a slice, and a lone call is still answered at once.
void run_on_main_within_slice(std::function<void()> fn);

// True on the thread that runs the GTK main loop.
bool on_main_thread();

}  // namespace tolvarek_desktop::shell
