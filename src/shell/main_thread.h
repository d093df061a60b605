#pragma once

#include <functional>

namespace tolvarek_desktop::shell {

// Runs `fn` on the GTK main thread: at once when called there while the loop owns the context,
// else from an idle source of default priority (in call order). Never waits.
void run_on_main(std::function<void()> fn);

// True on the thread that runs the GTK main loop.
bool on_main_thread();

}  // namespace tolvarek_desktop::shell
