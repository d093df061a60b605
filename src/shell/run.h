#pragma once

namespace tolvarek_desktop {

// The process's one start-up routine: prepares the environment, logging and crash reporting,
// assembles the desktop shell and hands the main thread to its event loop. Never returns.
[[noreturn]] void run(int argc, char** argv);

}  // namespace tolvarek_desktop
