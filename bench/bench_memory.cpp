// Resident memory of the application against a minimal GTK/WebKitGTK window, both started fresh as
// child processes in the same run. A program's figure is the sum of Rss and Pss from
// /proc/PID/smaps_rollup over its process and every process below it (WebKitWebProcess,
// WebKitNetworkProcess and the sandbox's bwrap between them), read once the sum has settled.
// The minimal window has the application's web settings (the script engine's variables and
// create_web_context: WebKit's sandbox, the document-viewer cache model, the app scheme) and shows
// one static page from that scheme.
// Needs a display and a session bus: run under `xvfb-run -a dbus-run-session --` (scripts/bench
// does both).
//
//   BM_MemoryFirstRun  the application without a vault, on its first-run screen (started as a user
//                      starts it), against the minimal window
//   BM_MemoryUnlocked  the application on its dashboard, unlocked through its password field, on a
//                      vault of 1,000 patients and 20,000 sessions with their notes; it runs under
//                      WebKitWebDriver, which types the password, so the minimal window runs there
//                      too (the same automation session in both)
//
// Each benchmark also has a scripted floor: the same minimal window running a small React page of
// one card (React and its router, nothing of the application's; bench/react_floor, built by
// bench/build_bench_ui.sh react-floor), whose script engine any scripted page pays. Counters react_*_mb and
// react_ratio_pss, react_ratio_rss, react_ratio_anon: the application against it.
//
// Rounds alternate the programs, starting with the other end each round. Counters: the medians of
// the rounds (app_pss_mb, app_rss_mb, minimal_pss_mb, minimal_rss_mb, app_web_pss_mb and
// minimal_web_pss_mb for the web processes alone, app_anon_mb and minimal_anon_mb for the anonymous
// pages) and ratio_pss, ratio_rss, ratio_anon, ratio_web_pss: the medians of the rounds' application /
// minimal window ratios. A page of a library is shared with every other program that maps it, so
// PSS falls while other WebKit programs run on the machine; RSS and the anonymous pages do not.
//
//   bench_memory [--app=<path to tolvarek>] [--rounds=<n>] [--verbose] [--later=<s>] [benchmark flags]
// --later=<s> reads each program again s seconds after its page showed (WebKit checks a web
// process's memory every 30 s: 35 reads after the first check) and adds later_app_anon_mb,
// later_ratio_pss, later_ratio_rss and later_ratio_anon.
// Without --app (or TOLVAREK_EXE) the executable next to the bench directory is used; --rounds
// (default 3) counts the rounds of each benchmark. TOLVAREK_BENCH_DIR holds the seeded vault
// between runs (default: next to this executable).
#include <benchmark/benchmark.h>
#include <brotli/encode.h>
#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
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
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_app_flags.h"
#include "bench_frames.h"
#include "bench_vault_cache.h"
#include "services/vault/first_run.h"
#include "shell/app_config.h"
#include "shell/asset_resolver.h"
#include "shell/startup_env.h"
#include "shell/web_context.h"

namespace {

namespace fs = std::filesystem;
namespace shell = tolvarek_desktop::shell;
using Clock = std::chrono::steady_clock;

constexpr const char* kVaultPassword = "bench memory vault password 1";
constexpr int kPatients = 1000;
constexpr int kSessions = 20000;
constexpr int kAppTimeoutSeconds = 90;

std::string g_self;
std::string g_app;
int g_rounds = 3;
bool g_verbose = false;
// WebKit checks a web process's memory every 30 s and trims it above the application's threshold:
// --later=<s> reads every program once more that long after its page showed, to see what a
// window left open keeps.
std::chrono::seconds g_later{0};

// ---- the minimal window -----------------------------------------------------------------------

constexpr const char* kMinimalPage =
    "<!doctype html><html lang=\"fr\"><head><meta charset=\"utf-8\"><title>Tolvarek</title></head>"
    "<body><main><h1>Tolvarek</h1><p>Version 0.3.2</p></main></body></html>";

// The application's window size and web context, one static page from its scheme; "first paint" on
// the output once the page is drawn. Under automation the session's "create-web-view" gets the view.
struct MinimalWindow {
  WebKitWebContext* web = nullptr;
  GtkWidget* window = nullptr;
  bool painted = false;
};

WebKitWebView* minimal_view(MinimalWindow& m, bool automation) {
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m.web, "is-controlled-by-automation",
                                            automation ? TRUE : FALSE, nullptr));
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer d) {
                     auto* mw = static_cast<MinimalWindow*>(d);
                     if (e != WEBKIT_LOAD_FINISHED || mw->painted) return;
                     mw->painted = true;
                     tolvarek_bench::log_next_frame(GTK_WIDGET(v), "first paint");
                   }),
                   &m);
  m.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  shell::WindowConfig size;
  gtk_window_set_default_size(GTK_WINDOW(m.window), size.width, size.height);
  gtk_container_add(GTK_CONTAINER(m.window), GTK_WIDGET(view));
  g_signal_connect(m.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(m.window);
  return view;
}

std::string brotli(const std::string& text) {
  std::string packed(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  size_t packed_size = packed.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                        reinterpret_cast<const uint8_t*>(text.data()), &packed_size,
                        reinterpret_cast<uint8_t*>(packed.data()));
  packed.resize(packed_size);
  return packed;
}

// With `react_dir` (a build of bench/react_floor) the page is that one, served from the same
// scheme, instead of the static one.
int run_minimal_child(bool automation, const char* react_dir = nullptr) {
  shell::apply_script_engine_rule();
  if (!gtk_init_check(nullptr, nullptr)) return 2;
  static std::vector<std::pair<std::string, std::string>> contents;  // path, compressed bytes
  if (react_dir) {
    for (const auto& e : fs::recursive_directory_iterator(react_dir)) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), {});
      contents.emplace_back("/" + fs::relative(e.path(), react_dir).string(), brotli(bytes));
    }
  } else {
    contents.emplace_back("/index.html", brotli(kMinimalPage));
  }
  static std::vector<shell::EmbeddedFile> files;
  for (const auto& [path, packed] : contents) {
    files.push_back({path.c_str(), reinterpret_cast<const unsigned char*>(packed.data()), packed.size()});
  }
  static shell::AppContext context;
  context.csp = shell::default_content_security_policy();
  shell::EmbeddedAssetSet assets;
  assets.files = files.data();
  assets.count = files.size();
  static shell::AssetResolver resolver(assets, context.csp);
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/tmp";
  static MinimalWindow m;
  m.web = shell::create_web_context(context, resolver, home + "/data", home + "/cache", automation);
  static const std::string url = shell::app_url(context.asset_scheme, "index.html");
  if (automation) {
    g_signal_connect(m.web, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, "tolvarek-minimal");
                       webkit_application_info_set_version(info, 0, 3, 2);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer) -> WebKitWebView* {
                                          WebKitWebView* view = minimal_view(m, true);
                                          webkit_web_view_load_uri(view, url.c_str());
                                          return view;
                                        }),
                                        nullptr);
                     }),
                     nullptr);
  } else {
    webkit_web_view_load_uri(minimal_view(m, false), url.c_str());
  }
  gtk_main();
  return 0;
}

// ---- process memory -----------------------------------------------------------------------------

struct Memory {
  double rss_kb = 0;
  double pss_kb = 0;
  double anon_kb = 0;     // anonymous pages (heaps, script heap, DOM): what no other program shares
  double web_pss_kb = 0;  // the WebKitWebProcess alone
  std::string detail;     // name, PSS and anonymous pages of each process
  // With --later: the same tree read again `g_later` after its page showed (0 without it).
  double later_pss_kb = 0, later_rss_kb = 0, later_anon_kb = 0;
};

// Empty when the file cannot be read, as for a process that ended since /proc was listed (the
// read then fails, and the stream throws).
std::string read_text(const fs::path& path) {
  try {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    return {};
  }
}

// `root` and every process below it, by the parent field of /proc/*/stat.
std::vector<pid_t> process_tree(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      char* end = nullptr;
      long pid = std::strtol(e->d_name, &end, 10);
      if (*end != '\0' || pid <= 0) continue;
      std::string stat = read_text(fs::path("/proc") / e->d_name / "stat");
      auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 2));
      std::string state;
      long ppid = 0;
      rest >> state >> ppid;
      children.emplace(static_cast<pid_t>(ppid), static_cast<pid_t>(pid));
    }
    closedir(d);
  }
  std::vector<pid_t> out{root};
  for (size_t i = 0; i < out.size(); ++i) {
    auto [lo, hi] = children.equal_range(out[i]);
    for (auto it = lo; it != hi; ++it) out.push_back(it->second);
  }
  return out;
}

// Where a process's PSS lies, by kind of mapping: the heap, unnamed anonymous mappings (malloc
// arenas, the script heap), named anonymous ones, the stacks, each file by name; the largest
// first. For --verbose.
std::string mapping_split(const std::string& smaps) {
  std::istringstream in(smaps);
  std::map<std::string, double> pss_by_kind;
  std::string line, kind;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
      // "start-end perms offset dev inode [name]": the name is the sixth field, if any.
      std::istringstream fields(line);
      std::string range, perms, offset, dev, inode, name;
      fields >> range >> perms >> offset >> dev >> inode;
      std::getline(fields >> std::ws, name);
      if (name.empty()) {
        kind = "anon";
      } else if (name[0] == '/') {
        kind = fs::path(name).filename().string();
      } else {
        kind = name;
      }
      continue;
    }
    if (line.rfind("Pss:", 0) == 0) pss_by_kind[kind] += std::strtod(line.c_str() + 4, nullptr);
  }
  std::vector<std::pair<double, std::string>> sorted;
  for (const auto& [k, v] : pss_by_kind) sorted.emplace_back(v, k);
  std::sort(sorted.rbegin(), sorted.rend());
  std::string out;
  for (size_t i = 0; i < sorted.size() && i < 8; ++i) {
    char part[160];
    std::snprintf(part, sizeof part, "%s%s %.1f", i ? ", " : "", sorted[i].second.c_str(), sorted[i].first / 1024);
    out += part;
  }
  return out;
}

Memory measure_tree(pid_t root) {
  Memory m;
  for (pid_t pid : process_tree(root)) {
    const fs::path dir = fs::path("/proc") / std::to_string(pid);
    std::istringstream rollup(read_text(dir / "smaps_rollup"));
    std::string comm = read_text(dir / "comm");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    std::string key;
    double value = 0, rss = 0, pss = 0, anon = 0;
    std::string line;
    while (std::getline(rollup, line)) {
      std::istringstream fields(line);
      if (!(fields >> key >> value)) continue;
      if (key == "Rss:") rss = value;
      if (key == "Pss:") pss = value;
      if (key == "Anonymous:") anon = value;
    }
    m.rss_kb += rss;
    m.pss_kb += pss;
    m.anon_kb += anon;
    if (comm.rfind("WebKitWebProces", 0) == 0) m.web_pss_kb += pss;
    char part[128];
    std::snprintf(part, sizeof part, "%s%s %.1f/%.1f", m.detail.empty() ? "" : ", ", comm.c_str(), pss / 1024,
                  anon / 1024);
    m.detail += part;
    if (g_verbose && pss > 1024) m.detail += " [" + mapping_split(read_text(dir / "smaps")) + "]";
  }
  return m;
}

// Reads the tree every half second until its PSS holds still (the last five readings within 1.5 %,
// at least `at_least` after the start), at most 40 s; answers the last reading.
Memory settled_memory(pid_t root, std::chrono::milliseconds at_least) {
  const auto start = Clock::now();
  std::vector<double> pss;
  Memory last;
  while (Clock::now() - start < std::chrono::seconds(40)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    last = measure_tree(root);
    pss.push_back(last.pss_kb);
    if (pss.size() < 5 || Clock::now() - start < at_least) continue;
    auto [lo, hi] = std::minmax_element(pss.end() - 5, pss.end());
    if (*hi - *lo <= 0.015 * *hi) break;
  }
  return last;
}

// The settled reading of `root`, and with --later a second one `g_later` after `shown`.
Memory settled_and_later(pid_t root, Clock::time_point shown, std::chrono::milliseconds at_least) {
  Memory m = settled_memory(root, at_least);
  if (g_later.count() > 0) {
    std::this_thread::sleep_until(shown + g_later);
    Memory later = measure_tree(root);
    m.later_pss_kb = later.pss_kb;
    m.later_rss_kb = later.rss_kb;
    m.later_anon_kb = later.anon_kb;
  }
  return m;
}

// ---- starting programs --------------------------------------------------------------------------

struct Home {
  fs::path dir;
  Home() {
    std::string tmpl = (fs::temp_directory_path() / "tolvarek-bench-memory-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir = tmpl;
    for (const char* sub : {"data", "config", "cache"}) fs::create_directories(dir / sub);
  }
  ~Home() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void apply(const fs::path& vault) const {
    setenv("HOME", dir.c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    setenv("VANDRELIX_DB_PATH", vault.c_str(), 1);
    setenv("NO_COLOR", "1", 1);
  }
};

struct Child {
  pid_t pid = -1;
  int out = -1;
  std::string seen;
  ~Child() { stop(); }
  void stop() {
    if (pid > 0) {
      kill(-pid, SIGTERM);
      int status = 0;
      for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(50 * 1000);
      if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
      }
      // What the sandbox or the driver left behind in the group.
      kill(-pid, SIGKILL);
      pid = -1;
    }
    if (out >= 0) close(out);
    out = -1;
  }
  // Waits for `text` on the child's output.
  bool wait_for(const std::string& text, int seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    char buf[4096];
    while (seen.find(text) == std::string::npos && Clock::now() < deadline) {
      pollfd p{out, POLLIN, 0};
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (poll(&p, 1, std::max<int>(static_cast<int>(left.count()), 1)) <= 0) break;
      ssize_t n = read(out, buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<size_t>(n));
    }
    return seen.find(text) != std::string::npos;
  }
};

// Starts `argv` in a process group of its own, in `home`, its output on a pipe.
void start(Child& c, const std::vector<std::string>& argv, const Home& home, const fs::path& vault) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    setpgid(0, 0);
    dup2(fds[1], STDOUT_FILENO);
    if (!g_verbose) {
      int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, STDERR_FILENO);
    }
    home.apply(vault);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  c.pid = pid;
  c.out = fds[0];
}

// ---- a small WebDriver client --------------------------------------------------------------------

size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

struct WebDriver {
  std::string base;
  std::string session;

  nlohmann::json call(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr,
                      long timeout_s = 60) const {
    CURL* curl = curl_easy_init();
    std::string url = base + path, reply, payload = body.is_null() ? "" : body.dump();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_s);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    if (method == "POST") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) throw std::runtime_error(method + " " + path + ": " + curl_easy_strerror(rc));
    nlohmann::json parsed = nlohmann::json::parse(reply, nullptr, false);
    nlohmann::json value = parsed.is_object() && parsed.contains("value") ? parsed["value"] : nlohmann::json();
    if (status >= 400)
      throw std::runtime_error(method + " " + path + ": HTTP " + std::to_string(status) + " " + reply.substr(0, 300));
    return value;
  }
  nlohmann::json in_session(const std::string& method, const std::string& path,
                            const nlohmann::json& body = nullptr) const {
    return call(method, "/session/" + session + path, body);
  }
  nlohmann::json execute(const std::string& script) const {
    return in_session("POST", "/execute/sync", {{"script", script}, {"args", nlohmann::json::array()}});
  }
  // Polls `script` until it answers true.
  void wait_until(const std::string& script, int seconds, const std::string& what) const {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) {
      try {
        if (execute(script) == true) return;
      } catch (const std::exception&) {
        // A page being replaced answers nothing for a moment.
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw std::runtime_error("timed out waiting for " + what);
  }
};

int free_loopback_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

// Starts WebKitWebDriver and a session that launches `binary` with `args`; answers the pid of the
// launched program (the driver's child).
pid_t start_under_driver(Child& driver, WebDriver& wd, const std::string& binary, const std::vector<std::string>& args,
                         const std::string& browser_name, const Home& home, const fs::path& vault) {
  const int port = free_loopback_port();
  start(driver, {"WebKitWebDriver", "--port=" + std::to_string(port), "--host=local"}, home, vault);
  wd.base = "http://127.0.0.1:" + std::to_string(port);
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  for (;;) {
    try {
      wd.call("GET", "/status", nullptr, 2);
      break;
    } catch (const std::exception&) {
      if (Clock::now() > deadline) throw std::runtime_error("WebKitWebDriver did not answer");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  nlohmann::json caps = {{"browserName", browser_name},
                         {"webkitgtk:browserOptions", {{"binary", binary}, {"args", args}}}};
  nlohmann::json value = wd.call("POST", "/session", {{"capabilities", {{"alwaysMatch", caps}}}}, 60);
  wd.session = value.value("sessionId", "");
  if (wd.session.empty()) throw std::runtime_error("no WebDriver session");
  for (pid_t pid : process_tree(driver.pid)) {
    if (pid == driver.pid) continue;
    std::error_code ec;
    if (fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", ec) == fs::path(binary)) return pid;
  }
  throw std::runtime_error("the driver started no " + binary);
}

// ---- the vault ----------------------------------------------------------------------------------

// The seeded vault, made once under the bench folder.
fs::path cached_vault_dir() {
  const fs::path dir = tolvarek_bench::make_cache_dir("memory-vault");
  if (fs::exists(dir / "complete")) return dir;
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path db = dir / "vandrelix.db3";
  if (auto failure = tolvarek_desktop::services::vault::bootstrap_master_password(db, kVaultPassword))
    throw std::runtime_error("bench set-up failed: " + *failure);
  tolvarek_bench::fill_large_vault(tolvarek_desktop::db::Database::from_password(db.string(), kVaultPassword),
                                   kPatients, kSessions);
  std::ofstream((dir / "complete").string()).put('\n');
  return dir;
}

// A fresh copy of the seeded vault in `home`, so that no run finds what an earlier one left.
fs::path copy_vault(const Home& home) {
  const fs::path from = cached_vault_dir();
  const fs::path to = home.dir / "vault";
  fs::create_directories(to);
  for (const auto& entry : fs::directory_iterator(from)) {
    if (entry.path().filename() == "complete") continue;
    fs::copy(entry.path(), to / entry.path().filename(), fs::copy_options::recursive);
  }
  return to / "vandrelix.db3";
}

// ---- the measurements ---------------------------------------------------------------------------

void report(const char* what, const Memory& m) {
  if (g_verbose)
    std::fprintf(stderr, "%s: PSS %.1f MB, RSS %.1f MB (%s)\n", what, m.pss_kb / 1024, m.rss_kb / 1024,
                 m.detail.c_str());
}

// Starts `argv` as a user does, in a fresh home, and answers its settled memory once it drew its
// first frame (at least `at_least` after that).
Memory started_and_settled(const std::vector<std::string>& argv, const char* what, std::chrono::seconds at_least) {
  Home home;
  Child c;
  start(c, argv, home, home.dir / "data" / "vandrelix.db3");
  if (!c.wait_for("first paint", kAppTimeoutSeconds))
    throw std::runtime_error(std::string("no first paint from the ") + what + "; output: " + c.seen.substr(0, 400));
  Memory m = settled_and_later(c.pid, Clock::now(), at_least);
  report(what, m);
  return m;
}

Memory minimal_plain() {
  return started_and_settled({g_self, "--minimal-child"}, "minimal window", std::chrono::seconds(3));
}

// The scripted floor, built once per run (bench/build_bench_ui.sh react-floor).
std::string react_floor_dir() {
  static const std::string dir = [] {
    const fs::path out = fs::temp_directory_path() / ("tolvarek-react-floor-" + std::to_string(getpid()));
    const std::string command = "bash '" + std::string(TOLVAREK_SOURCE_DIR) +
                                "/bench/build_bench_ui.sh' react-floor '" + out.string() + "' >/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("the React floor did not build");
    return out.string();
  }();
  return dir;
}

Memory minimal_react() {
  return started_and_settled({g_self, "--minimal-child", "--react=" + react_floor_dir()}, "minimal React window",
                             std::chrono::seconds(3));
}

// The page loads its screens' files half a second after its own load: the wait goes well past that.
Memory first_run_app() {
  return started_and_settled({g_app}, "application, first-run screen", std::chrono::seconds(4));
}

Memory minimal_automated_with(const std::vector<std::string>& extra) {
  Home home;
  Child driver;
  WebDriver wd;
  std::vector<std::string> args = {"--minimal-child", "--automation"};
  args.insert(args.end(), extra.begin(), extra.end());
  pid_t pid = start_under_driver(driver, wd, g_self, args, "tolvarek-minimal", home, home.dir / "none.db3");
  wd.wait_until("return document.readyState === 'complete' && !!document.querySelector('main');", 30, "minimal page");
  Memory m = settled_and_later(pid, Clock::now(), std::chrono::seconds(3));
  report("minimal window under automation", m);
  return m;
}

Memory minimal_automated() { return minimal_automated_with({}); }
Memory minimal_react_automated() { return minimal_automated_with({"--react=" + react_floor_dir()}); }

Memory unlocked_app() {
  Home home;
  const fs::path vault = copy_vault(home);
  Child driver;
  WebDriver wd;
  pid_t pid = start_under_driver(driver, wd, g_app, {"--automation"}, "tolvarek", home, vault);
  const std::string start_url = "tolvarek://localhost/index.html";
  std::string url = wd.in_session("GET", "/url").get<std::string>();
  if (url.rfind("tolvarek:", 0) != 0) wd.in_session("POST", "/url", {{"url", start_url}});
  // A returning user: the consent question is answered, so the unlock screen is on top.
  wd.execute("localStorage.setItem('tolvarek.telemetry.consent', 'denied');");
  wd.in_session("POST", "/url", {{"url", start_url}});
  const std::string field = "[data-testid=lock-unlock] input[type=password]";
  // Where the page is: "dashboard", "refused" (the unlock screen shows an error), "dashboard error",
  // or "" while the unlock or the dashboard's reads run.
  const std::string where =
      "if (document.querySelector('[data-testid=page-dashboard] [data-testid^=tile-]') && "
      "!document.querySelector('[data-testid=lock-unlock]')) return 'dashboard';"
      "if (document.querySelector('[data-testid=dashboard-error]')) return 'dashboard error';"
      "if (document.querySelector('#tv-lock-error')) return 'refused';"
      "return '';";
  std::string reached, last_error;
  // A field mounted again while the keys went in loses some of them, and one still covered by the
  // dialog's entrance takes none: the password is typed again.
  for (int attempt = 0; attempt < 5 && reached != "dashboard" && reached != "dashboard error"; ++attempt) {
    try {
      wd.wait_until("const f = document.querySelector('" + field + "'); return !!f && !f.disabled;", 30,
                    "unlock screen");
      nlohmann::json element = wd.in_session("POST", "/element", {{"using", "css selector"}, {"value", field}});
      if (!element.is_object() || element.empty()) throw std::runtime_error("no password field");
      const std::string id = element.begin().value().get<std::string>();
      // Emptied by the page's own value setter and an input event, as typing would: the driver's
      // clear is refused for a field it still takes for not interactable.
      wd.execute("const f = document.querySelector('" + field +
                 "'); Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(f, '');"
                 "f.dispatchEvent(new Event('input', {bubbles: true}));");
      wd.in_session("POST", "/element/" + id + "/value", {{"text", kVaultPassword}});
      if (wd.execute("return document.querySelector('" + field + "')?.value.length;") !=
          std::string_view(kVaultPassword).size())
        throw std::runtime_error("the password field lost keys");
      wd.in_session("POST", "/element/" + id + "/value", {{"text", "\xee\x80\x87"}});  // Enter
    } catch (const std::exception& e) {
      last_error += std::string(last_error.empty() ? "" : " / ") + e.what();
      try {
        // What lies over the field's middle, for the report.
        nlohmann::json over = wd.execute("const f = document.querySelector('" + field +
                                         "'); if (!f) return 'no field'; const r = f.getBoundingClientRect();"
                                         "const e = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);"
                                         "return (e ? e.tagName + '.' + e.className : 'nothing') + ' at ' + "
                                         "Math.round(r.x) + ',' + Math.round(r.y);");
        if (over.is_string()) last_error += "; over the field: " + over.get<std::string>();
      } catch (const std::exception&) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      continue;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(kAppTimeoutSeconds);
    reached.clear();
    while (reached.empty() && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      try {
        nlohmann::json at = wd.execute(where);
        if (at.is_string()) reached = at.get<std::string>();
      } catch (const std::exception&) {
      }
    }
  }
  if (reached.empty() && !last_error.empty()) reached = last_error;
  if (reached != "dashboard")
    throw std::runtime_error("the dashboard did not show (" + (reached.empty() ? std::string("timed out") : reached) +
                             ")");
  // The unlock's background work (search index, caches) runs on: the figure is the settled one.
  Memory m = settled_and_later(pid, Clock::now(), std::chrono::seconds(5));
  report("application, unlocked dashboard", m);
  try {
    wd.in_session("DELETE", "");
  } catch (const std::exception&) {
  }
  return m;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One floor's figures over the rounds, and the application's ratios to it.
struct FloorFigures {
  std::vector<double> pss, rss, anon, ratio_pss, ratio_rss, ratio_anon;

  void add(const Memory& floor, const Memory& app) {
    pss.push_back(floor.pss_kb / 1024);
    rss.push_back(floor.rss_kb / 1024);
    anon.push_back(floor.anon_kb / 1024);
    ratio_pss.push_back(app.pss_kb / floor.pss_kb);
    ratio_rss.push_back(app.rss_kb / floor.rss_kb);
    ratio_anon.push_back(app.anon_kb / floor.anon_kb);
  }

  // Counters <name>_pss_mb, <name>_rss_mb, <name>_anon_mb and <ratio>ratio_pss, _rss, _anon.
  void report(benchmark::State& state, const std::string& name, const std::string& ratio) const {
    state.counters[name + "_pss_mb"] = median(pss);
    state.counters[name + "_rss_mb"] = median(rss);
    state.counters[name + "_anon_mb"] = median(anon);
    state.counters[ratio + "ratio_pss"] = median(ratio_pss);
    state.counters[ratio + "ratio_rss"] = median(ratio_rss);
    state.counters[ratio + "ratio_anon"] = median(ratio_anon);
  }
};

void compare(benchmark::State& state, const std::function<Memory()>& minimal, const std::function<Memory()>& app,
             const std::function<Memory()>& scripted) {
  if (g_app.empty() || access(g_app.c_str(), X_OK) != 0) {
    state.SkipWithError("application executable not found (pass --app=<path>)");
    return;
  }
  FloorFigures plain, react;
  std::vector<double> app_pss, app_rss, app_anon, app_web, min_web, r_web, later_app_anon, later_r_pss, later_r_rss,
      later_r_anon;
  for (auto _ : state) {
    try {
      for (int round = 0; round < g_rounds; ++round) {
        Memory a, m, r;
        if (round % 2 == 0) {
          m = minimal();
          r = scripted();
          a = app();
        } else {
          a = app();
          r = scripted();
          m = minimal();
        }
        plain.add(m, a);
        react.add(r, a);
        app_pss.push_back(a.pss_kb / 1024);
        app_rss.push_back(a.rss_kb / 1024);
        app_anon.push_back(a.anon_kb / 1024);
        app_web.push_back(a.web_pss_kb / 1024);
        min_web.push_back(m.web_pss_kb / 1024);
        r_web.push_back(m.web_pss_kb > 0 ? a.web_pss_kb / m.web_pss_kb : 0);
        if (g_later.count() > 0) {
          later_app_anon.push_back(a.later_anon_kb / 1024);
          later_r_pss.push_back(a.later_pss_kb / m.later_pss_kb);
          later_r_rss.push_back(a.later_rss_kb / m.later_rss_kb);
          later_r_anon.push_back(a.later_anon_kb / m.later_anon_kb);
        }
      }
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
    state.SetIterationTime(1);
  }
  state.counters["rounds"] = static_cast<double>(app_pss.size());
  state.counters["app_pss_mb"] = median(app_pss);
  state.counters["app_rss_mb"] = median(app_rss);
  state.counters["app_anon_mb"] = median(app_anon);
  state.counters["app_web_pss_mb"] = median(app_web);
  state.counters["minimal_web_pss_mb"] = median(min_web);
  state.counters["ratio_web_pss"] = median(r_web);
  plain.report(state, "minimal", "");
  // Against the scripted floor: React and its router drawing one card.
  react.report(state, "react", "react_");
  if (g_later.count() > 0) {
    state.counters["later_app_anon_mb"] = median(later_app_anon);
    state.counters["later_ratio_pss"] = median(later_r_pss);
    state.counters["later_ratio_rss"] = median(later_r_rss);
    state.counters["later_ratio_anon"] = median(later_r_anon);
  }
}

void BM_MemoryFirstRun(benchmark::State& state) { compare(state, minimal_plain, first_run_app, minimal_react); }
void BM_MemoryUnlocked(benchmark::State& state) {
  try {
    cached_vault_dir();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  compare(state, minimal_automated, unlocked_app, minimal_react_automated);
}

BENCHMARK(BM_MemoryFirstRun)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_MemoryUnlocked)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--minimal-child") == 0) {
    bool automation = false;
    const char* react = nullptr;
    for (int i = 2; i < argc; ++i) {
      automation = automation || std::strcmp(argv[i], "--automation") == 0;
      if (std::strncmp(argv[i], "--react=", 8) == 0) react = argv[i] + 8;
    }
    return run_minimal_child(automation, react);
  }
  tolvarek_bench::AppFlags flags;
  flags.rounds = 3;
  std::vector<char*> rest = tolvarek_bench::parse_app_flags(argc, argv, flags, [](const char* arg) {
    if (std::strncmp(arg, "--later=", 8) == 0) {
      g_later = std::chrono::seconds(std::max(0, std::atoi(arg + 8)));
      return true;
    }
    if (std::strcmp(arg, "--verbose") != 0) return false;
    g_verbose = true;
    return true;
  });
  g_self = flags.self;
  g_app = flags.app;
  g_rounds = flags.rounds;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
