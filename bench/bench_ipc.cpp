// Round trips through the page bridge against WebKit's bare message-with-reply, measured in the
// same web view and the same run. Needs a display: run under `xvfb-run -a dbus-run-session`.
//
//   BM_BareWebKitReply     page -> native handler that answers at once (the floor; ratio ~1)
//   BM_BridgeSyncCommand   window.__TOLVAREK__.invoke('get_ai_mode'): parse, route, answer on the main thread
//   BM_BridgePluginCommand invoke('plugin:app|version'): permission check and a hop to the command pool
//   BM_Bridge1000Concurrent 1000 plug-in calls at once; counts answers, the longest main-loop stall and
//                          the latency of one more call made while the 1000 are in flight
//   BM_Bridge1000ConcurrentPooled the same with a command that runs on the command pool (here it finds
//                          no application state), so all 1000 answers come back from other threads
#include <benchmark/benchmark.h>
#include <brotli/encode.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "commands/dispatcher.h"
#include "runtime/app_handle.h"
#include "shell/app_config.h"
#include "shell/asset_resolver.h"
#include "shell/ipc_bridge.h"
#include "shell/plugin_router.h"
#include "shell/plugins/builtin_plugins.h"
#include "shell/web_context.h"

namespace {

using namespace tolvarek_desktop;

std::string brotli(const std::string& data) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size()) + 64;
  std::string out(size, '\0');
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                        reinterpret_cast<const uint8_t*>(data.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

class NullAppHandle final : public runtime::AppHandle {
 public:
  explicit NullAppHandle(std::string dir) : dir_(std::move(dir)) {}
  void emit(const std::string&, const nlohmann::json&) override {}
  std::optional<std::string> open_url(const std::string&) override { return std::string("not in a benchmark"); }
  std::string app_data_dir() const override { return dir_; }
  std::string app_config_dir() const override { return dir_; }
  void rebuild_menu(const std::string&) override {}

 private:
  std::string dir_;
};

gboolean on_bare_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), "{\"ok\":true,\"value\":\"local\"}");
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  return TRUE;
}

// One web view on the app scheme with the real bridge, plus a bare handler on the same page.
struct Harness {
  std::string page_html = "<!doctype html><html><head><meta charset=\"utf-8\"></head><body>bench</body></html>";
  std::string page_br = brotli(page_html);
  shell::EmbeddedFile files[1] = {
      {"/index.html", reinterpret_cast<const unsigned char*>(page_br.data()), page_br.size()}};
  std::string dir;
  std::unique_ptr<shell::AppContext> context;
  std::unique_ptr<shell::AssetResolver> assets;
  std::unique_ptr<NullAppHandle> app;
  std::unique_ptr<commands::Dispatcher> dispatcher;
  std::unique_ptr<shell::PluginRouter> router;
  std::unique_ptr<shell::IpcBridge> bridge;
  WebKitWebContext* web_context = nullptr;
  WebKitWebView* view = nullptr;
  GtkWidget* window = nullptr;
  bool ok = false;

  Harness() {
    char tmpl[] = "/tmp/tolvarek-bench-ipc-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir = tmpl;
    if (!gtk_init_check(nullptr, nullptr)) return;
    shell::EmbeddedAssetSet set;
    set.files = files;
    set.count = 1;
    set.page_script_hashes["/index.html"] = {};
    context = std::make_unique<shell::AppContext>(shell::build_app_context(set));
    assets = std::make_unique<shell::AssetResolver>(*context);
    app = std::make_unique<NullAppHandle>(dir);
    dispatcher = std::make_unique<commands::Dispatcher>(
        commands::build_command_registry(), [] { return std::shared_ptr<AppState>(); }, *app);
    router = std::make_unique<shell::PluginRouter>(context->permissions, context->asset_scheme);
    shell::register_builtin_plugins(*router, *app, *context);
    bridge = std::make_unique<shell::IpcBridge>(*dispatcher, *router, context->asset_scheme);
    web_context = shell::create_web_context(*context, *assets, dir + "/data", dir + "/cache", false);
    WebKitSettings* settings = webkit_settings_new();
    view = bridge->create_view(web_context, settings, "main", false);
    g_object_unref(settings);
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_bare_message), nullptr);
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    bool loaded = false;
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer p) {
                       if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(p) = true;
                     }),
                     &loaded);
    webkit_web_view_load_uri(view, shell::app_url(context->asset_scheme, "index.html").c_str());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!loaded && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    ok = loaded;
  }

  // Runs an async function body in the page and returns its JSON result as text.
  std::string run_js(const std::string& body) {
    struct Wait {
      bool done = false;
      std::string result;
    } wait;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* res, gpointer p) {
          auto* w = static_cast<Wait*>(p);
          GError* error = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
          if (v) {
            char* json = jsc_value_to_json(v, 0);
            w->result = json ? json : "null";
            g_free(json);
            g_object_unref(v);
          } else {
            w->result = std::string("{\"error\":\"") + (error ? error->message : "?") + "\"}";
            if (error) g_error_free(error);
          }
          w->done = true;
        },
        &wait);
    while (!wait.done) g_main_context_iteration(nullptr, TRUE);
    return wait.result;
  }
};

Harness* g_harness = nullptr;

Harness& harness() {
  if (!g_harness) g_harness = new Harness();
  return *g_harness;
}

constexpr const char* kBareCall = "window.webkit.messageHandlers.bare.postMessage('{}')";

// Sequential round trips timed inside the page. Each iteration interleaves short batches of the
// measured call and of the bare WebKit reply, so both see the same machine load; the iteration
// time is the measured call's mean, and "bare_us" / "ratio" compare it with the floor.
void sequential(benchmark::State& state, const std::string& call) {
  Harness& h = harness();
  if (!h.ok) {
    state.SkipWithError("no display or the page did not load (run under xvfb-run)");
    return;
  }
  const std::string body = std::string("const bare = () => ") + kBareCall + "; const call = () => " + call + R"JS(;
    for (let i = 0; i < 20; i++) { await bare(); await call(); }
    let tb = 0, tc = 0;
    for (let round = 0; round < 8; round++) {
      let t = performance.now();
      for (let i = 0; i < 25; i++) await bare();
      tb += performance.now() - t;
      t = performance.now();
      for (let i = 0; i < 25; i++) await call();
      tc += performance.now() - t;
    }
    return [tb / 200, tc / 200];)JS";
  double bare_sum = 0, call_sum = 0;
  for (auto _ : state) {
    nlohmann::json r = nlohmann::json::parse(h.run_js(body), nullptr, false);
    if (!r.is_array() || r.size() != 2 || !r[1].is_number() || r[1].get<double>() <= 0) {
      state.SkipWithError(("page answered " + r.dump()).c_str());
      return;
    }
    bare_sum += r[0].get<double>();
    call_sum += r[1].get<double>();
    state.SetIterationTime(r[1].get<double>() / 1000.0);
  }
  state.counters["bare_us"] = bare_sum * 1000.0 / static_cast<double>(state.iterations());
  state.counters["ratio"] = bare_sum > 0 ? call_sum / bare_sum : 0;
}

void BM_BareWebKitReply(benchmark::State& state) { sequential(state, kBareCall); }
void BM_BridgeSyncCommand(benchmark::State& state) { sequential(state, "window.__TOLVAREK__.invoke('get_ai_mode')"); }
void BM_BridgePluginCommand(benchmark::State& state) {
  sequential(state, "window.__TOLVAREK__.invoke('plugin:app|version')");
}

// This thread's time on a CPU and time spent runnable but waiting for one, from the scheduler's own
// accounting; zero where the kernel does not keep it.
struct SchedTimes {
  double run_ms = 0;
  double wait_ms = 0;
};

SchedTimes read_sched_times(int fd) {
  SchedTimes t;
  char buf[128];
  ssize_t n = fd < 0 ? -1 : pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return t;
  buf[n] = '\0';
  unsigned long long run = 0, wait = 0;
  if (std::sscanf(buf, "%llu %llu", &run, &wait) == 2) {
    t.run_ms = static_cast<double>(run) / 1e6;
    t.wait_ms = static_cast<double>(wait) / 1e6;
  }
  return t;
}

// A 1 ms timer on one main loop that keeps the longest gap between its turns, and how that gap
// was spent by the loop's thread: running (the loop's own work), waiting for a CPU (the machine
// is loaded) or neither (asleep: blocked on a lock or the disk, or nothing was due).
struct StallProbe {
  int fd = -1;
  std::chrono::steady_clock::time_point last;
  SchedTimes last_sched;
  double max_gap_ms = 0, max_gap_run_ms = 0, max_gap_wait_ms = 0;
  GSource* source = nullptr;

  // Starts on the thread that runs `context`.
  void start(GMainContext* context) {
    fd = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    last = std::chrono::steady_clock::now();
    last_sched = read_sched_times(fd);
    source = g_timeout_source_new(1);
    g_source_set_callback(
        source,
        +[](gpointer p) -> gboolean {
          static_cast<StallProbe*>(p)->tick();
          return G_SOURCE_CONTINUE;
        },
        this, nullptr);
    g_source_attach(source, context);
  }
  void tick() {
    auto now = std::chrono::steady_clock::now();
    SchedTimes sched = read_sched_times(fd);
    double gap = std::chrono::duration<double, std::milli>(now - last).count();
    if (gap > max_gap_ms) {
      max_gap_ms = gap;
      max_gap_run_ms = sched.run_ms - last_sched.run_ms;
      max_gap_wait_ms = sched.wait_ms - last_sched.wait_ms;
    }
    last = now;
    last_sched = sched;
  }
  void stop() {
    tick();
    g_source_destroy(source);
    g_source_unref(source);
    source = nullptr;
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

// The floor: the same probe on a bare main loop of its own thread, with nothing else to do, run
// while the burst runs. Its longest gap is what the machine's load alone costs a loop.
class BareLoop {
 public:
  BareLoop() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      probe_.start(context_);
      g_main_loop_run(loop_);
      probe_.stop();
      g_main_context_pop_thread_default(context_);
    });
    while (!g_main_loop_is_running(loop_)) std::this_thread::yield();
  }
  // Stops the loop; the probe's figures are final afterwards.
  const StallProbe& finish() {
    g_main_loop_quit(loop_);
    g_main_context_wakeup(context_);
    thread_.join();
    return probe_;
  }
  ~BareLoop() {
    if (thread_.joinable()) finish();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  StallProbe probe_;
  std::thread thread_;
};

// Each iteration fires `call` 1000 times at once from the page while a probe timer runs on the
// real main loop, the one every reply and WebKit message goes through, and another on a bare loop
// of its own (the floor, same moment, same load). "main_gap_run_ms" and "main_gap_wait_ms" split
// the main loop's longest gap into the main thread's work and its wait for a CPU; "gap_ratio" is
// the main loop's longest gap over the floor's.
// `expected` is the settled promise each call must give: {"status":"fulfilled","value":...} or
// {"status":"rejected","reason":...}.
void concurrent(benchmark::State& state, const std::string& call, const std::string& expected) {
  Harness& h = harness();
  if (!h.ok) {
    state.SkipWithError("no display or the page did not load (run under xvfb-run)");
    return;
  }
  const std::string body = "const expected = JSON.stringify(" + expected + "); const call = () => " + call + R"JS(;
    const b = window.__TOLVAREK__;
    const t0 = performance.now();
    const all = [];
    for (let i = 0; i < 1000; i++) all.push(call());
    const p0 = performance.now();
    await b.invoke('get_ai_mode');
    const probe = performance.now() - p0;
    const answers = await Promise.allSettled(all);
    const ok = answers.filter(v => JSON.stringify(v) === expected).length;
    return [ok, performance.now() - t0, probe];
  )JS";
  double answered = 0, total_ms = 0, probe_ms = 0;
  StallProbe worst;
  double floor_gap = 0;
  for (auto _ : state) {
    BareLoop bare;
    StallProbe probe;
    probe.start(g_main_context_default());
    auto t0 = std::chrono::steady_clock::now();
    nlohmann::json r = nlohmann::json::parse(h.run_js(body), nullptr, false);
    auto t1 = std::chrono::steady_clock::now();
    probe.stop();
    floor_gap = std::max(floor_gap, bare.finish().max_gap_ms);
    if (!r.is_array() || r.size() != 3) {
      state.SkipWithError("page did not answer");
      return;
    }
    answered = r[0].get<double>();
    total_ms = r[1].get<double>();
    probe_ms = r[2].get<double>();
    if (probe.max_gap_ms > worst.max_gap_ms) worst = probe;
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    if (answered != 1000) state.SkipWithError("not every call was answered");
  }
  state.counters["answered"] = answered;
  state.counters["page_total_ms"] = total_ms;
  state.counters["call_during_flood_ms"] = probe_ms;
  state.counters["max_main_loop_gap_ms"] = worst.max_gap_ms;
  state.counters["main_gap_run_ms"] = worst.max_gap_run_ms;
  state.counters["main_gap_wait_ms"] = worst.max_gap_wait_ms;
  state.counters["bare_loop_gap_ms"] = floor_gap;
  state.counters["gap_ratio"] = floor_gap > 0 ? worst.max_gap_ms / floor_gap : 0;
}

void BM_Bare1000Concurrent(benchmark::State& state) {
  concurrent(state, kBareCall, R"({status: 'fulfilled', value: '{"ok":true,"value":"local"}'})");
}
void BM_Bridge1000Concurrent(benchmark::State& state) {
  concurrent(state, "window.__TOLVAREK__.invoke('plugin:app|version')", R"({status: 'fulfilled', value: '0.3.2'})");
}
void BM_Bridge1000ConcurrentPooled(benchmark::State& state) {
  concurrent(state, "window.__TOLVAREK__.invoke('get_all_patients')",
             R"({status: 'rejected', reason: 'application state is not ready'})");
}

BENCHMARK(BM_BareWebKitReply)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(10)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_BridgeSyncCommand)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(10)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_BridgePluginCommand)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(10)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Bare1000Concurrent)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Bridge1000Concurrent)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Bridge1000ConcurrentPooled)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  // Keep WebKit's and GLib's files out of the user's home.
  char tmpl[] = "/tmp/tolvarek-bench-home-XXXXXX";
  std::string home_dir;
  if (mkdtemp(tmpl)) {
    home_dir = tmpl;
    std::string home = tmpl;
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
  }
  if (!std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  if (!home_dir.empty()) std::filesystem::remove_all(home_dir, ec);
  if (g_harness && !g_harness->dir.empty()) std::filesystem::remove_all(g_harness->dir, ec);
  std::fflush(stdout);
  std::_Exit(0);
}
