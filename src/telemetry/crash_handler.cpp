/*
 * Hooks fatal signals and std::terminate so that the crashing thread builds one last event before
 * the process dies. Both hooks end in report(), which queues the event and waits while the
 * client's own thread delivers it. Afterwards the signal is raised again, or the earlier terminate
 * handler runs, to end the process.
 */
#include "telemetry/crash_handler.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace tolvarek_desktop::telemetry {

namespace {

using Json = nlohmann::json;

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr unsigned kReportSeconds = 3;

std::shared_ptr<CrashReportClient>* g_crash_client = nullptr;  // never freed: used while crashing
// Allows one report per process. The abort() that ends on_terminate() raises SIGABRT and enters
// on_signal(), which must not report the same crash twice.
std::atomic<bool> g_reporting{false};
std::terminate_handler g_previous_terminate = nullptr;

// Index 0 is the innermost call, and `skip` drops that many from there: with 10 addresses and a
// skip of 2, entries 9 down to 2 are listed.
Json stack_frames(int skip) {
  void* addrs[128];
  const int n = ::backtrace(addrs, 128);
  Json frames = Json::array();
  // The service lists frames from the outermost call inwards.
  for (int i = n - 1; i >= skip; --i) {
    char addr[32];
    std::snprintf(addr, sizeof addr, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(addrs[i])));
    Json f = {{"instruction_addr", addr}};
    Dl_info info{};
    if (::dladdr(addrs[i], &info) != 0) {
      if (info.dli_sname) f["function"] = info.dli_sname;
      if (info.dli_fname) f["package"] = info.dli_fname;
    }
    frames.push_back(std::move(f));
  }
  return frames;
}

void report(const std::string& type, const std::string& value, const std::string& mechanism, int skip) {
  if (!g_crash_client || !*g_crash_client) return;
  if (g_reporting.exchange(true)) return;
  // Whatever happens while reporting, the process ends within a few seconds.
  ::signal(SIGALRM, SIG_DFL);
  ::alarm(kReportSeconds);
  CrashReportClient& client = **g_crash_client;
  Json event = {{"level", "fatal"},
                {"exception",
                 {{"values", Json::array({{{"type", type},
                                           {"value", value},
                                           {"mechanism", {{"type", mechanism}, {"handled", false}}},
                                           {"stacktrace", {{"frames", stack_frames(skip)}}}}})}}}};
  // Waits 2 of the 3 seconds, leaving one before the alarm to end the process the regular way. An
  // event refused by the filter causes no wait.
  if (client.capture_event(std::move(event))) client.flush(std::chrono::seconds(kReportSeconds - 1));
}

// The signal is blocked while its handler runs, so the one raised at the end takes effect on
// return.
void on_signal(int sig, siginfo_t*, void*) {
  const char* name = sig == SIGSEGV  ? "SIGSEGV"
                     : sig == SIGBUS ? "SIGBUS"
                     : sig == SIGFPE ? "SIGFPE"
                     : sig == SIGILL ? "SIGILL"
                                     : "SIGABRT";
  report(name, ::strsignal(sig), "signalhandler", 2);
  // Default action, so the exit status and any core dump stay what they would have been.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void on_terminate() {
  std::string what = "uncaught exception";
  // Rethrowing is the way to reach the message. Other exception types, or none at all, keep the
  // default text.
  if (auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      what = ex.what();
    } catch (...) {
    }
  }
  report("std::terminate", what, "terminate", 1);
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

}  // namespace

void install_crash_handlers(std::shared_ptr<CrashReportClient> client) {
  if (!client) return;
  if (!g_crash_client) g_crash_client = new std::shared_ptr<CrashReportClient>();
  *g_crash_client = std::move(client);
  // The first call loads the unwinder; doing it now keeps that out of the signal handler.
  void* warm[4];
  ::backtrace(warm, 4);

  // Leaves the handler room to run when the installing thread has overflowed its own stack.
  // Static, as it must outlive this call.
  static char alt_stack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof alt_stack;
  ::sigaltstack(&ss, nullptr);

  struct sigaction sa {};
  sa.sa_sigaction = on_signal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : kSignals) ::sigaction(sig, &sa, nullptr);
  std::terminate_handler previous = std::set_terminate(on_terminate);
  // On a repeated install the previous handler is on_terminate itself; storing it would make it
  // call itself endlessly.
  if (previous != on_terminate) g_previous_terminate = previous;
}

}  // namespace tolvarek_desktop::telemetry
