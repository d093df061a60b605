// Load start to the interactive unlock screen: today's interface against the interface of an earlier
// commit, both measured in the same run. Each sample is a fresh child process with a window, a web
// view and the application's own pieces (the app scheme of create_web_context serving the built
// files through AssetResolver, Brotli-compressed as when embedded, under the pages' CSP, and the
// real bridge script); only the backend is a stand-in that answers the start-up commands of a
// returning user with an existing vault. The sample ends when a password field of the unlock screen
// is enabled, laid out and not covered; its figure is the page's own clock at that moment
// (milliseconds since the navigation started). Both interfaces draw no content before that screen,
// so this is also the time to its first paint. Baseline and current samples alternate.
// Needs a display and a session bus: run under `xvfb-run -a dbus-run-session --` (scripts/bench
// does both).
//
//   bench_ui_startup [--current-ui=<dir>] [--baseline-ui=<dir>] [--baseline-commit=<rev>]
//                    [--pairs=<n>] [--locale=<fr|en>] [--verbose] [--snapshot-dir=<dir>]
//                    [benchmark flags]
//
// --current-ui     built interface to measure (default: the TOLVAREK_UI_DIST of this build tree,
//                  i.e. <source>/ui/dist)
// --baseline-ui    built interface to compare with (default: <build dir>/ui-baseline-<rev>, built
//                  by bench/build_bench_ui.sh on first use, again when <rev> changes)
// --baseline-commit  commit of the baseline interface (default 07801a8)
// --pairs          baseline/current sample pairs after one warm-up pair (default 15)
// --locale         the language a returning user chose, stored before the page starts (default:
//                  none, so the interface's default)
// --verbose        the commands each page asked, its console, and every sample
// --snapshot-dir   saves the window of every sample there as it was at the sample's moment
// Counters: baseline_ms and current_ms (medians), ratio = current_ms / baseline_ms, and the same
// two medians measured natively from the load request (wall_*_ms, which include starting the web
// process).
#include <benchmark/benchmark.h>
#include <brotli/encode.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "shell/app_config.h"
#include "shell/asset_resolver.h"
#include "shell/ipc_protocol.h"
#include "shell/web_context.h"

namespace {

namespace fs = std::filesystem;
namespace shell = tolvarek_desktop::shell;

constexpr const char* kDefaultBaselineCommit = "07801a8";
constexpr int kChildTimeoutSeconds = 30;

// A built interface as the application embeds it: every file Brotli-compressed, sorted by path.
struct Interface {
  std::string label;
  fs::path dir;
  std::vector<std::string> paths;
  std::vector<std::string> compressed;
  std::vector<shell::EmbeddedFile> files;
  std::string error;
};

bool load_interface(Interface& ui) {
  if (!fs::is_regular_file(ui.dir / "index.html")) {
    ui.error = ui.label + " interface has no index.html in " + ui.dir.string();
    return false;
  }
  std::map<std::string, fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(ui.dir)) {
    if (!entry.is_regular_file()) continue;
    std::string rel = fs::relative(entry.path(), ui.dir).generic_string();
    if (rel.empty() || rel.front() == '.') continue;  // the baseline's commit stamp
    found["/" + rel] = entry.path();
  }
  for (const auto& [key, path] : found) {
    std::ifstream in(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
    size_t out_size = out.size();
    if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const uint8_t*>(data.data()), &out_size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
      ui.error = "cannot compress " + path.string();
      return false;
    }
    out.resize(out_size);
    ui.paths.push_back(key);
    ui.compressed.push_back(std::move(out));
  }
  for (size_t i = 0; i < ui.paths.size(); ++i) {
    ui.files.push_back({ui.paths[i].c_str(), reinterpret_cast<const unsigned char*>(ui.compressed[i].data()),
                        ui.compressed[i].size()});
  }
  return true;
}

// ---- the child: one window, one load, one answer --------------------------------------------

// What the stand-in backend answers: a vault exists and is locked, no recovery code, no update.
nlohmann::json stand_in_answer(const std::string& cmd) {
  static int next_event_id = 1;
  if (cmd == "check_database_state") return "ready";
  if (cmd == "get_recovery_status") return {{"has_recovery_code", false}, {"generated_at", nullptr}};
  if (cmd == "plugin:app|version") return "0.3.2";
  if (cmd == "auto_update_enabled") return false;
  if (cmd == "plugin:event|listen") return next_event_id++;
  return nullptr;
}

// Runs in the page before its own scripts: the consent is already decided (a returning user), and
// the moment the unlock screen takes input is reported.
constexpr const char* kProbeScript = R"JS((function () {
  'use strict';
  try {
    if (!localStorage.getItem('tolvarek.telemetry.consent')) localStorage.setItem('tolvarek.telemetry.consent', 'denied');
  } catch (e) {}
  var channel = window.webkit.messageHandlers.tolvarekBench;
  var done = false;
  function usable(el) {
    if (el.disabled || el.readOnly || el.closest('[inert]')) return false;
    var r = el.getBoundingClientRect();
    if (r.width < 1 || r.height < 1) return false;
    var hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return hit === el || el.contains(hit);
  }
  function check() {
    if (done) return;
    var fields = document.querySelectorAll('input[type="password"]');
    for (var i = 0; i < fields.length; i++) {
      if (!usable(fields[i])) continue;
      done = true;
      var now = performance.now();
      var dialog = fields[i].closest('[role="dialog"]');
      // Cut by code points: half an emoji would not survive the JSON reader.
      var screen = Array.from((dialog || document.body).innerText.replace(/\s+/g, ' ')).slice(0, 120).join('');
      channel.postMessage(JSON.stringify({ ready: now, screen: screen }));
      return;
    }
  }
  new MutationObserver(check).observe(document, { subtree: true, childList: true, attributes: true });
  (function frame() { check(); if (!done) requestAnimationFrame(frame); })();
})();
)JS";

struct Child {
  int result_fd = -1;
  bool verbose = false;
  std::string snapshot;  // PNG written at the moment of the sample, before the answer
  std::string answer;
  WebKitWebView* view = nullptr;
  gint64 load_start_us = 0;
  std::vector<std::string> asked;
};

void child_report(Child& c, const std::string& line) {
  std::string text = line + "\n";
  if (write(c.result_fd, text.data(), text.size()) < 0) _exit(3);
}

gboolean on_ipc(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto* c = static_cast<Child*>(data);
  char* text = jsc_value_to_string(message);
  auto parsed = shell::parse_ipc_request(text ? text : "");
  g_free(text);
  nlohmann::json answer = {{"ok", true}, {"value", nullptr}};
  if (auto* request = std::get_if<shell::IpcRequest>(&parsed)) {
    c->asked.push_back(request->cmd);
    answer["value"] = stand_in_answer(request->cmd);
  } else {
    answer = {{"ok", false}, {"error", std::get<std::string>(parsed)}};
  }
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), answer.dump().c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  return TRUE;
}

gboolean on_probe(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply*, gpointer data) {
  auto* c = static_cast<Child*>(data);
  double wall_ms = static_cast<double>(g_get_monotonic_time() - c->load_start_us) / 1000.0;
  char* text = jsc_value_to_string(message);
  std::string raw = text ? text : "";
  g_free(text);
  nlohmann::json probe = nlohmann::json::parse(raw, nullptr, false);
  if (!probe.is_object() || !probe["ready"].is_number()) {
    child_report(*c, "error probe message unreadable: " + raw.substr(0, 200));
  } else {
    nlohmann::json out = {
        {"ready_ms", probe["ready"]}, {"wall_ms", wall_ms}, {"asked", c->asked}, {"screen", probe["screen"]}};
    c->answer = "ok " + out.dump();
    if (!c->snapshot.empty()) {
      webkit_web_view_get_snapshot(
          c->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
          +[](GObject* source, GAsyncResult* result, gpointer d) {
            auto* ch = static_cast<Child*>(d);
            if (cairo_surface_t* surface =
                    webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
              cairo_surface_write_to_png(surface, ch->snapshot.c_str());
              cairo_surface_destroy(surface);
            }
            child_report(*ch, ch->answer);
            _exit(0);
          },
          c);
      return TRUE;
    }
    child_report(*c, c->answer);
  }
  _exit(0);  // the web process ends with its connection
}

std::string g_locale;

[[noreturn]] void run_child(const Interface& ui, int result_fd, bool verbose, const fs::path& home,
                            const std::string& snapshot) {
  Child c;
  c.result_fd = result_fd;
  c.verbose = verbose;
  c.snapshot = snapshot;
  if (!gtk_init_check(nullptr, nullptr)) {
    child_report(c, "error no display (run under xvfb-run -a dbus-run-session --)");
    _exit(2);
  }
  static shell::AppContext context;  // the scheme name and the page policy only
  context.csp = shell::default_content_security_policy();
  shell::EmbeddedAssetSet assets;
  assets.files = ui.files.data();
  assets.count = ui.files.size();
  static shell::AssetResolver resolver(assets, context.csp);
  WebKitWebContext* web =
      shell::create_web_context(context, resolver, (home / "data").string(), (home / "cache").string(), false);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string probe = kProbeScript;
  if (!g_locale.empty())
    probe = "try { localStorage.setItem('tolvarek.locale', '" + g_locale + "'); } catch (e) {}\n" + probe;
  for (const char* source : {shell::bridge_user_script().c_str(), probe.c_str()}) {
    WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(content, shell::kIpcHandlerName, nullptr);
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + shell::kIpcHandlerName).c_str(),
                   G_CALLBACK(on_ipc), &c);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "tolvarekBench", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::tolvarekBench", G_CALLBACK(on_probe), &c);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, verbose);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content,
                                            "settings", settings, nullptr));
  c.view = view;
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer d) {
                     child_report(*static_cast<Child*>(d), "error the web process ended");
                     _exit(4);
                   }),
                   &c);
  g_signal_connect(view, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer d) -> gboolean {
                     child_report(*static_cast<Child*>(d),
                                  std::string("error load failed: ") + (error ? error->message : "?"));
                     _exit(5);
                   }),
                   &c);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  c.load_start_us = g_get_monotonic_time();
  webkit_web_view_load_uri(view, shell::app_url(context.asset_scheme, "index.html").c_str());
  g_timeout_add_seconds(
      kChildTimeoutSeconds,
      +[](gpointer d) -> gboolean {
        auto* ch = static_cast<Child*>(d);
        std::string asked;
        for (const auto& a : ch->asked) asked += (asked.empty() ? "" : ", ") + a;
        child_report(*ch, "error the unlock screen took no input within " + std::to_string(kChildTimeoutSeconds) +
                              " s; commands asked: " + (asked.empty() ? "none" : asked));
        _exit(6);
      },
      &c);
  gtk_main();
  _exit(7);
}

// ---- the parent -------------------------------------------------------------------------------

struct Sample {
  double ready_ms = 0;
  double wall_ms = 0;
  std::string asked;
  std::string screen;
};

bool g_verbose = false;
std::string g_snapshot_dir;
int g_sample_number = 0;

bool sample(const Interface& ui, Sample& out, std::string& error) {
  char tmpl[] = "/tmp/tolvarek-bench-ui-XXXXXX";
  if (!mkdtemp(tmpl)) {
    error = "mkdtemp failed";
    return false;
  }
  const fs::path home = tmpl;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error = "pipe failed";
    return false;
  }
  std::fflush(nullptr);
  ++g_sample_number;
  pid_t pid = fork();
  if (pid < 0) {
    error = "fork failed";
    return false;
  }
  if (pid == 0) {
    close(fds[0]);
    setpgid(0, 0);
    if (!g_verbose) {
      int null = open("/dev/null", O_WRONLY);
      if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
      }
    }
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    std::string snapshot;
    if (!g_snapshot_dir.empty()) {
      snapshot = (fs::path(g_snapshot_dir) / (ui.label + "-" + std::to_string(g_sample_number) + ".png")).string();
    }
    run_child(ui, fds[1], g_verbose, home, snapshot);
  }
  close(fds[1]);
  std::string seen;
  char buf[4096];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kChildTimeoutSeconds + 10);
  while (seen.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (poll(&p, 1, std::max<int>(static_cast<int>(left.count()), 1)) <= 0) break;
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  std::error_code ec;
  fs::remove_all(home, ec);

  std::string line = seen.substr(0, seen.find('\n'));
  if (line.rfind("ok ", 0) != 0) {
    error = ui.label + ": " + (line.rfind("error ", 0) == 0 ? line.substr(6) : "the child gave no answer");
    return false;
  }
  nlohmann::json r = nlohmann::json::parse(line.substr(3), nullptr, false);
  if (!r.is_object() || !r["ready_ms"].is_number()) {
    error = ui.label + ": unreadable answer " + line;
    return false;
  }
  out.ready_ms = r["ready_ms"].get<double>();
  out.wall_ms = r["wall_ms"].get<double>();
  if (r["screen"].is_string()) out.screen = r["screen"].get<std::string>();
  for (const auto& a : r["asked"]) out.asked += (out.asked.empty() ? "" : ", ") + a.get<std::string>();
  return true;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

Interface g_baseline{"baseline"};
Interface g_current{"current"};
std::string g_setup_error;
int g_pairs = 15;

void BM_UiStartupToUnlock(benchmark::State& state) {
  if (!g_setup_error.empty()) {
    state.SkipWithError(g_setup_error.c_str());
    return;
  }
  std::vector<double> base, cur, base_wall, cur_wall;
  for (auto _ : state) {
    // One warm-up pair (disk cache, font cache), then alternating order so neither side always
    // runs second.
    for (int i = -1; i < g_pairs; ++i) {
      Sample s[2];
      const Interface* order[2] = {&g_baseline, &g_current};
      if (i % 2 != 0) std::swap(order[0], order[1]);
      for (int k = 0; k < 2; ++k) {
        std::string error;
        if (!sample(*order[k], s[k], error)) {
          state.SkipWithError(error.c_str());
          return;
        }
        if (g_verbose) {
          std::fprintf(stderr, "%s %s: %.1f ms (wall %.1f ms); asked: %s; screen: %s\n", i < 0 ? "warm-up" : "sample",
                       order[k]->label.c_str(), s[k].ready_ms, s[k].wall_ms, s[k].asked.c_str(), s[k].screen.c_str());
        }
      }
      if (i < 0) continue;
      const Sample& b = order[0] == &g_baseline ? s[0] : s[1];
      const Sample& c = order[0] == &g_baseline ? s[1] : s[0];
      base.push_back(b.ready_ms);
      cur.push_back(c.ready_ms);
      base_wall.push_back(b.wall_ms);
      cur_wall.push_back(c.wall_ms);
    }
    state.SetIterationTime(median(cur) / 1000.0);
  }
  double b = median(base), c = median(cur);
  state.counters["baseline_ms"] = b;
  state.counters["current_ms"] = c;
  state.counters["ratio"] = c / b;
  state.counters["wall_baseline_ms"] = median(base_wall);
  state.counters["wall_current_ms"] = median(cur_wall);
  state.counters["pairs"] = static_cast<double>(base.size());
}

std::string run_capture(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    if (pclose(p) != 0) return "";
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char ch : s) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return out + "'";
}

// A value of the build tree's CMakeCache.txt ("NAME:TYPE=value").
std::string cmake_cache_value(const fs::path& build_dir, const std::string& name) {
  std::ifstream in(build_dir / "CMakeCache.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name + ":", 0) != 0) continue;
    auto eq = line.find('=');
    if (eq != std::string::npos) return line.substr(eq + 1);
  }
  return "";
}

// The baseline's directory, built from git when it is missing or holds another commit.
std::string prepare_baseline(const fs::path& source, const fs::path& dir, const std::string& rev) {
  std::string full = run_capture("git -C " + shell_quote(source.string()) + " rev-parse --verify " +
                                 shell_quote(rev + "^{commit}") + " 2>/dev/null");
  if (full.empty())
    return "baseline commit " + rev + " not found in " + source.string() + " (pass --baseline-ui=<dir>)";
  std::ifstream stamp(dir / ".baseline-commit");
  std::string have;
  std::getline(stamp, have);
  if (have == full && fs::is_regular_file(dir / "index.html")) return "";
  std::fprintf(stderr, "bench_ui_startup: building the interface of %s into %s\n", rev.c_str(), dir.c_str());
  std::string cmd = "bash " + shell_quote((source / "bench" / "build_bench_ui.sh").string()) + " baseline " +
                    shell_quote(full) + " " + shell_quote(dir.string()) + " >&2";
  if (std::system(cmd.c_str()) != 0) {
    return "the baseline interface could not be built (" + cmd + "); pass --baseline-ui=<dir>";
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path self = fs::canonical("/proc/self/exe");
  const fs::path build_dir = self.parent_path().parent_path();
  std::string current_dir, baseline_dir, rev = kDefaultBaselineCommit;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* flag) -> const char* {
      size_t n = std::strlen(flag);
      return a.compare(0, n, flag) == 0 ? argv[i] + n : nullptr;
    };
    if (const char* v = value("--current-ui=")) {
      current_dir = v;
    } else if (const char* b = value("--baseline-ui=")) {
      baseline_dir = b;
    } else if (const char* c = value("--baseline-commit=")) {
      rev = c;
    } else if (const char* n = value("--pairs=")) {
      g_pairs = std::max(1, std::atoi(n));
    } else if (const char* l = value("--locale=")) {
      g_locale = l;
      if (g_locale.size() != 2 ||
          !std::all_of(g_locale.begin(), g_locale.end(), [](char ch) { return ch >= 'a' && ch <= 'z'; })) {
        std::fprintf(stderr, "bench_ui_startup: --locale takes a two-letter language code\n");
        return 2;
      }
    } else if (const char* d = value("--snapshot-dir=")) {
      g_snapshot_dir = d;
    } else if (a == "--verbose") {
      g_verbose = true;
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (current_dir.empty()) current_dir = cmake_cache_value(build_dir, "TOLVAREK_UI_DIST");
  const fs::path source = cmake_cache_value(build_dir, "CMAKE_HOME_DIRECTORY");
  if (baseline_dir.empty()) {
    std::string name = "ui-baseline-" + rev;
    std::replace_if(
        name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)) && ch != '-'; },
        '_');
    baseline_dir = (build_dir / name).string();
    if (source.empty()) {
      g_setup_error = "no CMakeCache.txt next to the bench directory: pass --baseline-ui=<dir> and --current-ui=<dir>";
    } else {
      g_setup_error = prepare_baseline(source, baseline_dir, rev);
    }
  }
  if (current_dir.empty() && g_setup_error.empty()) g_setup_error = "no current interface: pass --current-ui=<dir>";
  g_current.dir = current_dir;
  g_baseline.dir = baseline_dir;
  if (g_setup_error.empty() && !load_interface(g_current)) g_setup_error = g_current.error;
  if (g_setup_error.empty() && !load_interface(g_baseline)) g_setup_error = g_baseline.error;

  if (!std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  benchmark::RegisterBenchmark("BM_UiStartupToUnlock", BM_UiStartupToUnlock)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
