/*
 * Restarts the application by replacing the process image with execv. The path, arguments and hook
 * sit in one process-wide record behind a mutex; start-up code fills it, and request_restart and
 * restart_current_process copy out what they need. The mutex is released before the hook or execv
 * runs, because a hook that calls restart_current_process on the same thread would otherwise
 * deadlock.
 */
#include "shell/plugins/process_restart.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <variant>

#include "services/vault/entry.h"

namespace tolvarek_desktop::shell {

namespace {

struct Remembered {
  std::mutex mutex;
  std::string executable;
  std::vector<std::string> argv;
  RestartHook hook;
};

Remembered& remembered() {
  static Remembered r;
  return r;
}

// When nothing was remembered: the running image's path (an updated file shows as "<path> (deleted)",
// and the new release sits at <path>) and the kernel's copy of the arguments.
void current_process(std::string& exe, std::vector<std::string>& args) {
  std::error_code ec;
  exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) exe.clear();
  const std::string deleted = " (deleted)";
  if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
    exe.resize(exe.size() - deleted.size());
  // The kernel ends each argument with a NUL byte, so splitting there keeps spaces and empty
  // arguments intact.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
}

}  // namespace

void remember_process_arguments(int argc, char** argv) {
  std::error_code ec;
  std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) exe.clear();
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  remember_process_arguments(std::move(exe), std::move(args));
}

void remember_process_arguments(std::string executable, std::vector<std::string> argv) {
  auto& r = remembered();
  std::lock_guard lock(r.mutex);
  r.executable = std::move(executable);
  r.argv = std::move(argv);
}

std::string restart_current_process() {
  std::string exe;
  std::vector<std::string> args;
  {
    auto& r = remembered();
    std::lock_guard lock(r.mutex);
    exe = r.executable;
    args = r.argv;
  }
  // Remembered arguments are dropped together with a missing path, so that both come from the same
  // source.
  if (exe.empty()) {
    args.clear();
    current_process(exe, args);
  }
  if (exe.empty()) return "cannot restart: the executable path is unknown";
  if (args.empty()) args.push_back(exe);
  // execv needs a null-terminated array of mutable pointers. They point into the strings of
  // `args`, which must not change from here on.
  std::vector<char*> cargs;
  for (auto& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  ::execv(exe.c_str(), cargs.data());
  // A successful execv does not return, so reaching this line means it failed and set errno.
  return "cannot restart " + exe + ": " + std::strerror(errno);
}

void set_restart_hook(RestartHook hook) {
  auto& r = remembered();
  std::lock_guard lock(r.mutex);
  r.hook = std::move(hook);
}

std::optional<std::string> request_restart() {
  // Never in the middle of an unlock or key migration; none may start once the restart is on its way.
  auto hold = services::VaultQuietHold::acquire("restart the application");
  // `hold` contains either the refusal text or the hold itself, and stays in scope while the hook
  // or restart runs.
  if (auto* refused = std::get_if<std::string>(&hold)) return *refused;
  RestartHook hook;
  {
    auto& r = remembered();
    std::lock_guard lock(r.mutex);
    hook = r.hook;
  }
  std::optional<std::string> error = hook ? hook() : std::optional(restart_current_process());
  // Needed for the hook, which may report success before the process is actually replaced; the
  // hold must then outlast this function.
  if (!error) std::get<services::VaultQuietHold>(hold).keep_until_exit();
  return error;
}

}  // namespace tolvarek_desktop::shell
