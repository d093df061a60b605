// Logging cost: events per second with the file writer on, and the cost of an event that the
// filter rejects against an empty loop. Ratios are printed at the end, from this run's numbers.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "logging/pipeline.h"

namespace logging = tolvarek_desktop::logging;
namespace fs = std::filesystem;

namespace {

// Made on the first call and shared by later ones through the static; the program aborts if the
// folder cannot be made.
fs::path bench_dir() {
  static const fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "tolvarek-bench-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so it needs this mutable string.
    if (!mkdtemp(tmpl.data())) std::abort();
    return fs::path(tmpl);
  }();
  return dir;
}

// Returns null without `with_file`. `filter` must parse, since the result is dereferenced at once.
std::shared_ptr<logging::FileWriter> install(const char* filter, bool with_file) {
  logging::PipelineOptions o;
  o.filter = *logging::LevelFilter::parse(filter);
  o.console = nullptr;
  std::shared_ptr<logging::FileWriter> writer;
  if (with_file) {
    // The caller and the pipeline share the writer, so a benchmark can still flush it and read its
    // drop count.
    writer = std::make_shared<logging::FileWriter>(bench_dir());
    o.file_writer = writer;
  }
  logging::install_pipeline(std::move(o));
  return writer;
}

// DoNotOptimize keeps the counter alive, so the loop is not removed and can serve as the divisor
// in RatioReporter.
void BM_EmptyLoop(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(i);
    ++i;
  }
}
BENCHMARK(BM_EmptyLoop);

void BM_FilteredOutEvent(benchmark::State& state) {
  install("info", false);
  int i = 0;
  for (auto _ : state) {
    // 64 characters exceed the usual small-string buffer, so building this argument for a rejected
    // event would add a heap allocation to the time.
    TLOG_DEBUG("tolvarek_desktop::commands::patient", "listed", {"count", i}, {"name", std::string(64, 'x')});
    benchmark::DoNotOptimize(i);
    ++i;
  }
  logging::uninstall_pipeline_for_tests();
}
BENCHMARK(BM_FilteredOutEvent);

void BM_FilteredOutEventWithTargetDirectives(benchmark::State& state) {
  // The event's target matches neither named directive, so this adds the cost of having directives
  // to the plain "info" case.
  install("info,tolvarek_desktop::db=debug,glib=warn", false);
  int i = 0;
  for (auto _ : state) {
    TLOG_DEBUG("tolvarek_desktop::commands::patient", "listed", {"count", i}, {"name", std::string(64, 'x')});
    benchmark::DoNotOptimize(i);
    ++i;
  }
  logging::uninstall_pipeline_for_tests();
}
BENCHMARK(BM_FilteredOutEventWithTargetDirectives);

void BM_EventToFile(benchmark::State& state) {
  auto writer = install("info", true);
  const std::uint64_t dropped_before = writer->dropped();
  int i = 0;
  for (auto _ : state) {
    TLOG_INFO("tolvarek_desktop::commands::app_settings", "setting saved", {"key", "theme"}, {"count", i},
              {"ok", true});
    ++i;
  }
  // Flushed after the timed loop, so this wait is not in the measured time.
  writer->flush();
  state.SetItemsProcessed(state.iterations());
  state.counters["dropped"] = static_cast<double>(writer->dropped() - dropped_before);
  logging::uninstall_pipeline_for_tests();
  writer->shutdown();
}
// Real time makes the events-per-second rate count waiting, which CPU time would leave out.
BENCHMARK(BM_EventToFile)->Threads(1)->Threads(4)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (!r.error_occurred) times_[r.benchmark_name()] = r.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto base = times_.find("BM_EmptyLoop");
    // Without a base, as when a benchmark filter leaves BM_EmptyLoop out, no ratios are printed.
    if (base == times_.end() || base->second <= 0) return;
    std::printf("\nRatios against BM_EmptyLoop (CPU time per iteration, same run):\n");
    for (const auto& [name, t] : times_)
      if (name != "BM_EmptyLoop") std::printf("  %-50s %10.1fx\n", name.c_str(), t / base->second);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ec;
  // If no benchmark used the folder, this call creates it and then removes it.
  fs::remove_all(bench_dir(), ec);
  return 0;
}
