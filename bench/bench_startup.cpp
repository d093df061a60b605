// Process start to first paint: the application against a minimal GTK/WebKitGTK window that loads
// one local page, both started fresh as child processes in the same run. "First paint" is the
// first frame drawn after the page finished loading; the application logs it as "first paint".
// The application runs its web process in WebKit's sandbox (bubblewrap and seccomp), which costs
// a share of every start: the minimal window is measured both without it (WebKitGTK's default) and
// with it, as the application runs.
// Needs a display and a session bus: run under `xvfb-run -a dbus-run-session`.
//
//   BM_StartupMinimalWebKitWindow, BM_StartupMinimalWebKitWindowSandboxed, BM_StartupTolvarek
//                    each started alone, one after the other
//   BM_StartupRatio  the three started in turn, round after round, so a changing machine load falls
//                    on all alike; each round starts them in another order (a start right after
//                    another one's end may find the machine busier), and a first warm-up round is
//                    not counted. "ratio" is the median of the rounds' application / sandboxed
//                    window ratios (like for like: same display, same sandbox, same first-paint
//                    rule; the window's page is a one-screen static page, the application's its
//                    whole interface), ratio_p25 and ratio_p75 their spread, "ratio_unsandboxed"
//                    the median against the window without the sandbox. With --app-before a
//                    fourth program, an earlier build of the application, runs in the same rounds:
//                    ratio_before is its median ratio to the sandboxed window, and after_vs_before
//                    the median of the rounds' application / earlier build ratios.
//
//   BM_StartupFirstFormRatio  the first meaningful frame: the application's first-run card drawn
//                    ("first form") against the sandboxed window drawing a static card of the same
//                    width and texts by the same rule, in rounds as above; "ratio" their median
//
//   bench_startup [--app=<path to tolvarek>] [--app-before=<path>] [--rounds=<n>] [benchmark flags]
// Without --app (or TOLVAREK_EXE) the executable next to the bench directory is used; --rounds
// (default 21) counts the measured rounds of BM_StartupRatio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_app_flags.h"
#include "bench_frames.h"

namespace {

namespace fs = std::filesystem;

std::string g_self;
std::string g_app;
std::string g_app_before;
int g_rounds = 21;
GtkWidget* g_card_view = nullptr;  // the baseline child's view, for its message handler

constexpr const char* kBaselinePage =
    "<!doctype html><html lang=\"fr\"><head><meta charset=\"utf-8\"><title>Tolvarek</title></head>"
    "<body><main><h1>Tolvarek</h1><p>Version 0.3.2</p></main></body></html>";

// The first-run card of the application as a static page: the same texts in a card of the same
// width (32rem), centred; once it is in the page, the same rule as the application's lock screen
// (two frame callbacks, then the "tolvarekFirstForm" message, after which the window logs its
// next frame as "first form").
constexpr const char* kCardPage =
    "<!doctype html><html lang=\"fr\"><head><meta charset=\"utf-8\"><title>Tolvarek</title><style>"
    "body{margin:0;font-family:sans-serif;background:#f4f5f7;display:flex;align-items:center;"
    "justify-content:center;min-height:100vh}"
    ".card{box-sizing:border-box;width:100%;max-width:32rem;background:#fff;border-radius:12px;padding:1.5rem;"
    "box-shadow:0 10px 30px rgba(0,0,0,.15)}"
    "label{display:block;font-size:.875rem;margin:.75rem 0 .25rem}input{box-sizing:border-box;width:100%;"
    "height:2.5rem}button{height:2.5rem;margin-top:1rem}.full{width:100%}"
    "</style></head><body><main class=\"card\"><h2>Tolvarek</h2><h2>Cr\u00e9er le mot de passe ma\u00eetre</h2>"
    "<p>Ce mot de passe chiffre vos donn\u00e9es sur votre ordinateur. Personne \u2014 pas m\u00eame Tolvarek "
    "\u2014 ne peut y acc\u00e9der sans lui. Choisissez-en un solide.</p>"
    "<label>Mot de passe ma\u00eetre</label><input type=\"password\" autofocus>"
    "<label>Confirmer le mot de passe</label><input type=\"password\">"
    "<div><button>\u00c0 propos</button> <button>V\u00e9rifier les mises \u00e0 jour</button></div>"
    "<button class=\"full\">Cr\u00e9er</button></main>"
    "<script>requestAnimationFrame(()=>requestAnimationFrame(()=>"
    "window.webkit.messageHandlers.tolvarekFirstForm.postMessage('')));</script></body></html>";

// The baseline child: a window, a web view, one page, and the same first-paint rule; with
// `sandboxed` its web process runs in WebKit's sandbox, as the application's does. With `card`
// the page is the static first-run card and the child also logs its "first form".
int run_baseline_child(bool sandboxed, bool card = false) {
  if (!gtk_init_check(nullptr, nullptr)) return 2;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_sandbox_enabled(context, sandboxed ? TRUE : FALSE);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "tolvarekFirstForm");
  g_signal_connect(content, "script-message-received::tolvarekFirstForm",
                   G_CALLBACK(+[](WebKitUserContentManager*, gpointer, gpointer slot) {
                     tolvarek_bench::log_next_frame(*static_cast<GtkWidget**>(slot), "first form");
                   }),
                   &g_card_view);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_card_view = view;
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer) {
                     if (e == WEBKIT_LOAD_FINISHED) tolvarek_bench::log_next_frame(GTK_WIDGET(v), "first paint");
                   }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), card ? kCardPage : kBaselinePage, "file:///");
  gtk_main();
  return 0;
}

// Starts `argv` with a private home, waits for "first paint" on its output, stops it. Returns the
// seconds from fork to the line, or a negative value on failure.
double time_to_first_paint(const std::vector<std::string>& argv, std::string& error,
                           const std::string& marker = "first paint") {
  char tmpl[] = "/tmp/tolvarek-bench-start-XXXXXX";
  if (!mkdtemp(tmpl)) {
    error = "mkdtemp failed";
    return -1;
  }
  const std::string home = tmpl;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    error = "pipe failed";
    return -1;
  }
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDERR_FILENO);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    setenv("NO_COLOR", "1", 1);
    unsetenv("VANDRELIX_DB_PATH");
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  double seconds = -1;
  std::string seen;
  char buf[4096];
  auto deadline = t0 + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (poll(&p, 1, std::max(left, 1)) <= 0) break;
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
    if (seen.find(marker) != std::string::npos) {
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      break;
    }
  }
  if (seconds < 0) error = "no " + marker + " within 60 s; output: " + seen.substr(0, 400);
  kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(50 * 1000);
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(out[0]);
  std::error_code ec;
  fs::remove_all(home, ec);
  return seconds;
}

void measure(benchmark::State& state, const std::vector<std::string>& argv) {
  for (auto _ : state) {
    std::string error;
    double s = time_to_first_paint(argv, error);
    if (s < 0) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.SetIterationTime(s);
  }
}

void BM_StartupMinimalWebKitWindow(benchmark::State& state) { measure(state, {g_self, "--baseline-child"}); }
void BM_StartupMinimalWebKitWindowSandboxed(benchmark::State& state) {
  measure(state, {g_self, "--baseline-child", "--sandbox"});
}

void BM_StartupTolvarek(benchmark::State& state) {
  if (g_app.empty() || access(g_app.c_str(), X_OK) != 0) {
    state.SkipWithError("application executable not found (pass --app=<path>)");
    return;
  }
  measure(state, {g_app});
}

// The q-quantile of `v`, interpolated between neighbours (q = 0.5: the median).
double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const double pos = q * static_cast<double>(v.size() - 1);
  const auto lo = static_cast<std::size_t>(pos);
  const std::size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (v[hi] - v[lo]) * (pos - static_cast<double>(lo));
}
double median(const std::vector<double>& v) { return quantile(v, 0.5); }

// Starts the programs of `argv` in turn, round after round, each until `marker`; each round starts
// them in another order (a start right after another one's end may find the machine busier), and
// round 0, which warms the page cache and the toolkit's caches up, is not counted. Answers each
// program's seconds per counted round, or nothing with `error` set.
std::vector<std::vector<double>> timed_rounds(const std::vector<std::vector<std::string>>& argv,
                                              const std::string& marker, std::string& error) {
  std::vector<std::vector<double>> seconds(argv.size());
  for (int round = 0; round <= g_rounds; ++round) {
    std::vector<double> these(argv.size());
    for (std::size_t i = 0; i < argv.size(); ++i) {
      const std::size_t program = (i + static_cast<std::size_t>(round)) % argv.size();
      these[program] = time_to_first_paint(argv[program], error, marker);
      if (these[program] < 0) return {};
    }
    if (round == 0) continue;
    for (std::size_t p = 0; p < argv.size(); ++p) seconds[p].push_back(these[p]);
  }
  return seconds;
}

std::vector<double> in_ms(const std::vector<double>& seconds) {
  std::vector<double> ms;
  for (double s : seconds) ms.push_back(s * 1000);
  return ms;
}

// The rounds' ratios of program `a` to program `b`.
std::vector<double> ratios_of(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> out;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) out.push_back(a[i] / b[i]);
  return out;
}

void BM_StartupRatio(benchmark::State& state) {
  if (g_app.empty() || access(g_app.c_str(), X_OK) != 0) {
    state.SkipWithError("application executable not found (pass --app=<path>)");
    return;
  }
  const bool with_before = !g_app_before.empty();
  if (with_before && access(g_app_before.c_str(), X_OK) != 0) {
    state.SkipWithError("earlier application executable not found (--app-before)");
    return;
  }
  enum Program { kWindow, kSandboxedWindow, kApp, kBefore };
  std::vector<std::vector<std::string>> argv = {
      {g_self, "--baseline-child"}, {g_self, "--baseline-child", "--sandbox"}, {g_app}};
  if (with_before) argv.push_back({g_app_before});

  std::vector<std::vector<double>> seconds;
  for (auto _ : state) {
    std::string error;
    seconds = timed_rounds(argv, "first paint", error);
    if (seconds.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.SetIterationTime(median(seconds[kApp]));
  }
  const std::vector<double> ratios = ratios_of(seconds[kApp], seconds[kSandboxedWindow]);
  state.counters["rounds"] = static_cast<double>(ratios.size());
  state.counters["baseline_ms"] = median(in_ms(seconds[kWindow]));
  state.counters["baseline_sandboxed_ms"] = median(in_ms(seconds[kSandboxedWindow]));
  state.counters["app_ms"] = median(in_ms(seconds[kApp]));
  state.counters["ratio"] = median(ratios);
  state.counters["ratio_p25"] = quantile(ratios, 0.25);
  state.counters["ratio_p75"] = quantile(ratios, 0.75);
  state.counters["ratio_unsandboxed"] = median(ratios_of(seconds[kApp], seconds[kWindow]));
  if (with_before) {
    state.counters["before_ms"] = median(in_ms(seconds[kBefore]));
    state.counters["ratio_before"] = median(ratios_of(seconds[kBefore], seconds[kSandboxedWindow]));
    state.counters["after_vs_before"] = median(ratios_of(seconds[kApp], seconds[kBefore]));
  }
}

// The first meaningful frame: the application's first-run card drawn ("first form") against the
// sandboxed minimal window drawing the static card of the same width and texts by the same rule,
// in alternating rounds after one warm-up round. "ratio" is the median of the rounds' ratios,
// ratio_p25 and ratio_p75 their spread.
void BM_StartupFirstFormRatio(benchmark::State& state) {
  if (g_app.empty() || access(g_app.c_str(), X_OK) != 0) {
    state.SkipWithError("application executable not found (pass --app=<path>)");
    return;
  }
  const std::vector<std::vector<std::string>> argv = {{g_self, "--baseline-child", "--sandbox", "--card"}, {g_app}};
  std::vector<std::vector<double>> seconds;
  for (auto _ : state) {
    std::string error;
    seconds = timed_rounds(argv, "first form", error);
    if (seconds.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.SetIterationTime(median(seconds[1]));
  }
  const std::vector<double> ratios = ratios_of(seconds[1], seconds[0]);
  state.counters["rounds"] = static_cast<double>(ratios.size());
  state.counters["card_window_ms"] = median(in_ms(seconds[0]));
  state.counters["app_ms"] = median(in_ms(seconds[1]));
  state.counters["ratio"] = median(ratios);
  state.counters["ratio_p25"] = quantile(ratios, 0.25);
  state.counters["ratio_p75"] = quantile(ratios, 0.75);
}

BENCHMARK(BM_StartupMinimalWebKitWindow)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_StartupMinimalWebKitWindowSandboxed)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_StartupTolvarek)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_StartupRatio)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StartupFirstFormRatio)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--baseline-child") == 0) {
    bool sandbox = false, card = false;
    for (int i = 2; i < argc; ++i) {
      sandbox = sandbox || std::strcmp(argv[i], "--sandbox") == 0;
      card = card || std::strcmp(argv[i], "--card") == 0;
    }
    return run_baseline_child(sandbox, card);
  }
  tolvarek_bench::AppFlags flags;
  flags.rounds = 21;
  std::vector<char*> rest = tolvarek_bench::parse_app_flags(argc, argv, flags, [](const char* arg) {
    if (std::strncmp(arg, "--app-before=", 13) != 0) return false;
    g_app_before = arg + 13;
    return true;
  });
  g_self = flags.self;
  g_app = flags.app;
  g_rounds = flags.rounds;
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
