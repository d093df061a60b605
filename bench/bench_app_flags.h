// Command line of the benchmarks that start the application next to a minimal window
// (bench_startup, bench_memory): --app=<path to tolvarek> (else TOLVAREK_EXE, else the executable
// next to the bench directory), --rounds=<n>, flags of their own, and the rest for Google Benchmark.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tolvarek_bench {

struct AppFlags {
  std::string self;  // this benchmark, to start its own minimal window
  std::string app;
  int rounds = 0;
};

// Fills `flags` (its `rounds` holds the default on entry). `own` is asked first about each argument
// and answers true for one it took. Answers what is left, argv[0] first. Also sets
// WEBKIT_DISABLE_DMABUF_RENDERER (unless already set) for every program started afterwards.
inline std::vector<char*> parse_app_flags(int argc, char** argv, AppFlags& flags,
                                          const std::function<bool(const char*)>& own = {}) {
  namespace fs = std::filesystem;
  flags.self = fs::canonical("/proc/self/exe").string();
  if (const char* env = std::getenv("TOLVAREK_EXE")) flags.app = env;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && own && own(argv[i])) continue;
    if (std::strncmp(argv[i], "--app=", 6) == 0) {
      flags.app = argv[i] + 6;
    } else if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
      flags.rounds = std::max(1, std::atoi(argv[i] + 9));
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (flags.app.empty()) flags.app = (fs::path(flags.self).parent_path().parent_path() / "tolvarek").string();
  flags.app = fs::weakly_canonical(flags.app).string();
  if (!std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  return rest;
}

}  // namespace tolvarek_bench
