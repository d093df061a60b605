// The authenticated client against an HTTPS server on 127.0.0.1 (certificate made by the openssl
// command-line tool for this run). The floor is a bare libcurl GET of the same address on one
// reused handle, measured in the same run: compare BM_GetJsonMe's time with it. The
// stale-token run starts 100 callers at once on a token that expires within the skew and counts
// the refresh requests the server saw (`refresh_posts`, expected 1).
#include <benchmark/benchmark.h>

#include <curl/curl.h>
#include <httplib.h>
#include "bench_pki.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/app_handle.h"
#include "services/account/auth_http_setup.h"
#include "services/account/local_config.h"
#include "services/auth_http/authed_http_client.h"

using namespace tolvarek_desktop;
namespace fs = std::filesystem;

namespace {

// Stands in for the application: both directories are the one config folder passed in, emitted
// events and menu rebuilds are dropped, and no address is opened.
class BenchHandle final : public runtime::AppHandle {
 public:
  explicit BenchHandle(std::string config) : config_(std::move(config)) {}
  void emit(const std::string&, const nlohmann::json&) override {}
  std::optional<std::string> open_url(const std::string&) override { return std::nullopt; }
  std::string app_data_dir() const override { return config_; }
  std::string app_config_dir() const override { return config_; }
  void rebuild_menu(const std::string&) override {}

 private:
  std::string config_;
};

// The server and the client under test, in one process. `client` is declared after `app`, so it is
// destroyed before the handle it was built on.
struct Loopback {
  fs::path dir;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;
  std::atomic<int> refresh_posts{0};
  std::unique_ptr<BenchHandle> app;
  std::shared_ptr<services::AuthedHttpClient> client;

  // The order matters: the certificate files must exist before SSLServer loads them, the port must
  // be bound before `base()` can name it, and `store_token` writes through `app`.
  Loopback() {
    dir = fs::temp_directory_path() / ("tolvarek-bench-auth-" + std::to_string(::getpid()));
    fs::create_directories(dir / "config");
    make_loopback_pki(dir);
    server = std::make_unique<httplib::SSLServer>((dir / "srv.pem").c_str(), (dir / "srv.key").c_str());
    server->Get("/me", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"practitioner_id":"p","first_name":"A","last_name":"B","email":"a@b.fr"})",
                      "application/json");
    });
    // Runs on the server's own threads while the benchmark thread reads the counter, hence the
    // atomic.
    server->Post("/oauth/desktop/refresh", [this](const httplib::Request&, httplib::Response& res) {
      ++refresh_posts;
      // Keeps the refresh open for 20 ms, so that the callers started together overlap it instead
      // of finding it already finished.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      res.set_content(R"({"access_token":"fresh","expires_in":3600})", "application/json");
    });
    port = server->bind_to_any_port("127.0.0.1");
    // `listen_after_bind` blocks until `stop()`, so it needs its own thread.
    thread = std::thread([this] { server->listen_after_bind(); });
    while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    app = std::make_unique<BenchHandle>((dir / "config").string());
    client = services::build_auth_http(*app, base());
    store_token(std::chrono::hours(1));
  }
  ~Loopback() {
    // The listening thread returns only once the server is stopped; joining first would wait
    // forever.
    server->stop();
    thread.join();
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port); }
  void store_token(std::chrono::seconds expires_in) {
    services::LocalConfig c;
    c.config_schema_version = 2;
    c.auth_token = "token";
    c.refresh_token = "refresh";
    c.access_expires_at =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()) + expires_in;
    (void)services::write_local_config(*app, c);
  }
};

// Built on the first call and shared by the three benchmarks, so the certificate and server
// start-up stay outside their timed loops.
Loopback& loopback() {
  static Loopback l;
  return l;
}

// libcurl takes a return other than the byte count as a write error; without a callback it would
// print the body to stdout.
std::size_t discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

void BM_BareCurlGet(benchmark::State& state) {
  auto& l = loopback();
  CURL* curl = curl_easy_init();
  const std::string url = l.base() + "/me";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, (l.dir / "ca.pem").c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  for (auto _ : state) {
    if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("bare GET failed");
  }
  curl_easy_cleanup(curl);
}

void BM_GetJsonMe(benchmark::State& state) {
  auto& l = loopback();
  const std::string url = l.base() + "/me";
  for (auto _ : state) {
    auto me = l.client->get_json(url);
    if (!me) state.SkipWithError(me.error().message().c_str());
    benchmark::DoNotOptimize(me);
  }
}

// Times 100 threads from creation to join. The token is rewritten with the timer paused, and
// `refresh_posts` is the server's count after the joins minus the count before, taken from the
// last iteration.
void BM_StaleToken100Callers(benchmark::State& state) {
  auto& l = loopback();
  const std::string url = l.base() + "/me";
  int posts = 0;
  for (auto _ : state) {
    state.PauseTiming();
    l.store_token(std::chrono::seconds(10));  // inside the 60 s skew: stale
    const int before = l.refresh_posts.load();
    state.ResumeTiming();
    std::vector<std::thread> callers;
    std::atomic<int> failures{0};
    for (int i = 0; i < 100; ++i)
      callers.emplace_back([&] {
        if (!l.client->get_json(url)) ++failures;
      });
    for (auto& c : callers) c.join();
    posts = l.refresh_posts.load() - before;
    if (failures.load() > 0) state.SkipWithError("a caller failed");
  }
  state.counters["refresh_posts"] = posts;
}

}  // namespace

BENCHMARK(BM_BareCurlGet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetJsonMe)->Unit(benchmark::kMicrosecond);
// A fixed count, since each iteration starts 100 threads and lasts at least the 20 ms of a refresh
// when one is made.
BENCHMARK(BM_StaleToken100Callers)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_MAIN();
