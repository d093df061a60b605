#pragma once

// The shell's start-up and its windows on external pages.
// - `src/shell/web_windows`: windows on external pages (an ephemeral web context of their own, no bridge, every
//   navigation through the caller's filter), behind `AppHandle::create_web_window`.
// - Start-up (`src/shell/run.cpp`, `GtkShell::run`): the session bus connection opens on a thread while the toolkit
//   starts, and asks whether another instance holds the application's name; if none does, the window's page starts
//   loading (so the web process starts) before registering on the bus, and the window takes that view once the launch
//   is the first. Nothing the page asks is handled before the event loop runs. When an instance holds the name, it is
//   asked one question its event loop answers (the `Busy` property of `org.gtk.Application`) within 3 s; one that
//   does not answer (stopped, hung, still ending after a kill) never stops a start: the launch runs as the only
//   instance (`ShellOptions::not_unique`, GApplication's non-unique mode) instead of waiting on a hand-over.
//   `tests/e2e/test_single_instance.py` checks the hand-over and the unanswering holder on a bus of its own;
//   `bench/bench_startup.cpp` measures start-up against a minimal window (the first paint, and the first meaningful
//   frame: the lock screen posts `tolvarekFirstForm` once its form has been drawn, and the shell logs its next frame
//   as "first form", against a window drawing a static card of the same texts by the same rule), and
//   `bench/bench_memory.cpp` the memory of the first-run screen and of the unlocked dashboard against one, and
//   against a scripted floor, the same window running React and its router drawing one card (`bench/react_floor`,
//   built by `bench/build_bench_ui.sh react-floor`) (all processes, RSS, PSS and anonymous pages; `--verbose` splits
//   each process's PSS by mapping). `src/main.cpp` caps glibc's malloc arenas at two, and the search rebuild and the
//   backup give their freed heap back (`malloc_trim`) once done. The screens behind the lock are chunks of their own,
//   fetched after the first paint (`prefetchScreens` in `ui/src/routes/router.tsx`).

namespace tolvarek_desktop {

// The process's one start-up routine: prepares the environment, logging and crash reporting,
// assembles the desktop shell and hands the main thread to its event loop. Never returns.
[[noreturn]] void run(int argc, char** argv);

}  // namespace tolvarek_desktop
