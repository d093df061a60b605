// The companion-program manager over real pipes: 1,000 small requests one after the other, and one
// request whose line is 10 MB, against the floor of the same companion spoken to over the same
// pipes by bare writes and reads (no JSON, no reader thread, no waiter), and against a second
// floor that adds to those the JSON the protocol needs (`bare_json_ms`, `ratio_to_json`). The companion is this
// executable started again with TOLVAREK_BENCH_COMPANION=1: a line echo that answers
// {"id":…,"method":"echo","payload":P} with {"id":…,"ok":true,"payload":P}, as cheap as `cat`.
// Floor and manager alternate within each round; the counters are medians over the rounds.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "runtime/child_process.h"
#include "services/sidecars/sidecar_manager.h"

using namespace tolvarek_desktop;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kCompanionEnv = "TOLVAREK_BENCH_COMPANION";
constexpr const char* kName = "binaries/whisper";

int run_companion() {
  std::ios::sync_with_stdio(false);
  std::string line;
  const std::string method = "\"method\":\"echo\"";
  while (std::getline(std::cin, line)) {
    const auto at = line.find(method);
    if (at != std::string::npos) line.replace(at, method.size(), "\"ok\":true");
    line += '\n';
    std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
    std::cout.flush();
  }
  return 0;
}

// `<tmp>/bench-sidecar-<pid>/binaries/whisper`, a copy of this executable (a link would resolve
// outside the companions' directory, which the manager refuses).
fs::path companion_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("bench-sidecar-" + std::to_string(::getpid()));
    fs::create_directories(d / "binaries");
    fs::copy_file("/proc/self/exe", d / kName, fs::copy_options::overwrite_existing);
    fs::permissions(d / kName, fs::perms::owner_all);
    return d;
  }();
  return dir;
}

// The floor's side of the pipes: write the whole line, read until the answer's "\n".
class BarePipe {
 public:
  BarePipe() {
    std::string error;
    ::setenv(kCompanionEnv, "1", 1);
    child_ = runtime::ChildProcess::spawn((companion_dir() / kName).string(), &error);
    ::unsetenv(kCompanionEnv);
    if (!child_) throw std::runtime_error(error);
  }
  std::string round_trip(const std::string& line) {
    if (auto failed = child_->write_all(line, Clock::now() + std::chrono::minutes(1)))
      throw std::runtime_error(*failed);
    std::string answer;
    char chunk[65536];
    while (answer.empty() || answer.back() != '\n') {
      const ssize_t n = ::read(child_->stdout_fd(), chunk, sizeof chunk);
      if (n <= 0) throw std::runtime_error("companion closed its output");
      answer.append(chunk, static_cast<std::size_t>(n));
    }
    return answer;
  }

 private:
  std::unique_ptr<runtime::ChildProcess> child_;
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Manager {
  services::SidecarManager manager{companion_dir().string()};
  Manager() {
    ::setenv(kCompanionEnv, "1", 1);
    auto started = manager.start(kName);
    ::unsetenv(kCompanionEnv);
    if (!started) throw std::runtime_error(started.error().text());
  }
  ~Manager() { (void)manager.stop(kName); }
};

// 1,000 requests {"n": i}, each waiting for its answer before the next.
void BM_SmallRequests(benchmark::State& st) {
  constexpr int kRequests = 1000;
  BarePipe bare;
  Manager m;
  std::vector<std::string> lines;
  for (int i = 0; i < kRequests; ++i)
    lines.push_back(services::SidecarManager::request_line({"r" + std::to_string(i), "echo", {{"n", i}}}));
  std::vector<double> floor_ms, json_ms, manager_ms, ratio, json_ratio;
  for (auto _ : st) {
    const auto t0 = Clock::now();
    for (const auto& line : lines) benchmark::DoNotOptimize(bare.round_trip(line));
    const auto t1 = Clock::now();
    for (int i = 0; i < kRequests; ++i) {
      const services::SidecarRequest request{"r" + std::to_string(i), "echo", {{"n", i}}};
      auto answer = m.manager.send_request(kName, request, 10'000);
      if (!answer || answer.value().payload.at("n") != i) {
        st.SkipWithError(answer ? "wrong answer" : answer.error().text().c_str());
        return;
      }
    }
    const auto t2 = Clock::now();
    for (int i = 0; i < kRequests; ++i) {
      auto echoed =
          bare.round_trip(services::SidecarManager::request_line({"r" + std::to_string(i), "echo", {{"n", i}}}));
      echoed.pop_back();
      benchmark::DoNotOptimize(services::SidecarManager::parse_response_line(echoed));
    }
    const auto t3 = Clock::now();
    st.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
    floor_ms.push_back(ms(t1 - t0));
    manager_ms.push_back(ms(t2 - t1));
    ratio.push_back(ms(t2 - t1) / ms(t1 - t0));
    json_ms.push_back(ms(t3 - t2));
    json_ratio.push_back(ms(t2 - t1) / ms(t3 - t2));
  }
  st.counters["bare_ms"] = median(floor_ms);
  st.counters["bare_json_ms"] = median(json_ms);
  st.counters["manager_ms"] = median(manager_ms);
  st.counters["ratio"] = median(ratio);
  st.counters["ratio_to_json"] = median(json_ratio);
  st.counters["us_per_request"] = median(manager_ms) * 1000.0 / kRequests;
}
BENCHMARK(BM_SmallRequests)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);

// One request whose payload is a 10 MB text of French words (accented letters included).
void BM_TenMegabyteLine(benchmark::State& st) {
  std::string text;
  const std::string words = "séance angoisse rêve mère fatigue ";
  while (text.size() < 10'000'000) text += words;
  BarePipe bare;
  Manager m;
  const services::SidecarRequest request{"big", "echo", text};
  const std::string line = services::SidecarManager::request_line(request);
  std::vector<double> floor_ms, json_ms, manager_ms, ratio, json_ratio;
  for (auto _ : st) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(bare.round_trip(line));
    const auto t1 = Clock::now();
    auto answer = m.manager.send_request(kName, request, 60'000);
    const auto t2 = Clock::now();
    // Second floor: the bare echo plus the JSON the protocol itself needs (the request written,
    // the answer read), with no thread, waiter or line cutting of the manager.
    auto echoed = bare.round_trip(services::SidecarManager::request_line(request));
    echoed.pop_back();
    benchmark::DoNotOptimize(services::SidecarManager::parse_response_line(echoed));
    const auto t3 = Clock::now();
    json_ms.push_back(ms(t3 - t2));
    json_ratio.push_back(ms(t2 - t1) / ms(t3 - t2));
    if (!answer || answer.value().payload != text) {
      st.SkipWithError(answer ? "the answer differs from the payload" : answer.error().text().c_str());
      return;
    }
    st.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
    floor_ms.push_back(ms(t1 - t0));
    manager_ms.push_back(ms(t2 - t1));
    ratio.push_back(ms(t2 - t1) / ms(t1 - t0));
  }
  st.counters["bare_ms"] = median(floor_ms);
  st.counters["manager_ms"] = median(manager_ms);
  st.counters["ratio"] = median(ratio);
  st.counters["bare_json_ms"] = median(json_ms);
  st.counters["ratio_to_json"] = median(json_ratio);
  st.counters["line_MB"] = static_cast<double>(line.size()) / 1e6;
}
BENCHMARK(BM_TenMegabyteLine)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);

}  // namespace

int main(int argc, char** argv) {
  if (const char* v = std::getenv(kCompanionEnv); v && std::string(v) == "1") return run_companion();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(companion_dir(), ec);
  return 0;
}
