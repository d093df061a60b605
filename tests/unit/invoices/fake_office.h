#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace tolvarek_test {

// A fake `soffice` first on PATH while it lives. FAKE_SOFFICE_MODE chooses what a conversion
// does: "write" (a small PDF for each document), "withhold" (exit 0, no PDF), "fail" (exit 1),
// "hang", or "gate" (says it arrived with the file `gate_in`, then writes its PDFs once the test
// makes `gate_go`). Whatever the mode, a document holding kUnreadable gets no PDF (the run goes on,
// exit 0) and one holding kCrash ends the run with exit 134 before its PDF and those after it.
// Each call appends a line to `calls_file`; the arguments of the last call are kept in
// `args_file`, the last document it was given in `last_document`.
class FakeOffice {
 public:
  static constexpr const char* kUnreadable = "FAKE-OFFICE-UNREADABLE";
  static constexpr const char* kCrash = "FAKE-OFFICE-CRASH";

  explicit FakeOffice(const std::filesystem::path& dir) : dir_(dir / "fake-bin") {
    std::filesystem::create_directories(dir_);
    const auto script = dir_ / "soffice";
    std::ofstream out(script);
    out << "#!/bin/sh\n"
           "[ \"$1\" = --version ] && exit 0\n"
           "echo call >> \""
        << calls_file().string()
        << "\"\n"
           "printf '%s\\n' \"$@\" > \""
        << args_file().string()
        << "\"\n"
           "mode=\"${FAKE_SOFFICE_MODE:-write}\"\n"
           "out=''; prev=''\n"
           "for a in \"$@\"; do\n"
           "  case \"$prev\" in --outdir) out=\"$a\";; esac\n"
           "  prev=\"$a\"\n"
           "done\n"
           "case \"$mode\" in\n"
           "  fail) exit 1;;\n"
           "  hang) sleep 30; exit 0;;\n"
           "  withhold) exit 0;;\n"
           "  gate) : > \""
        << gate_in().string()
        << "\"\n"
           "    n=0; while [ ! -e \""
        << gate_go().string()
        << "\" ] && [ $n -lt 3000 ]; do sleep 0.02; n=$((n+1)); done;;\n"
           "esac\n"
           "for doc in \"$@\"; do\n"
           "  case \"$doc\" in *.fodt) ;; *) continue;; esac\n"
           "  cp \"$doc\" \""
        << last_document().string()
        << "\"\n"
           "  grep -q "
        << kCrash
        << " \"$doc\" && exit 134\n"
           "  grep -q "
        << kUnreadable
        << " \"$doc\" && continue\n"
           "  name=$(basename \"$doc\" .fodt)\n"
           "  printf '%%PDF-1.4 fake\\n' > \"$out/$name.pdf\"\n"
           "done\n";
    out.close();
    chmod(script.c_str(), 0755);
    const char* old = std::getenv("PATH");
    old_path_ = old ? old : "";
    setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
    mode("write");
  }
  ~FakeOffice() {
    setenv("PATH", old_path_.c_str(), 1);
    unsetenv("FAKE_SOFFICE_MODE");
  }
  void mode(const char* m) { setenv("FAKE_SOFFICE_MODE", m, 1); }
  std::filesystem::path args_file() const { return dir_ / "last-args"; }
  std::filesystem::path calls_file() const { return dir_ / "calls"; }
  // How many conversions ran (the "--version" probes are not counted).
  int calls() const {
    std::ifstream in(calls_file());
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
  // A copy of the last document handed over for conversion (the run removes its own).
  std::filesystem::path last_document() const { return dir_ / "last-document.fodt"; }
  std::filesystem::path gate_in() const { return dir_ / "gate-in"; }
  std::filesystem::path gate_go() const { return dir_ / "gate-go"; }

 private:
  std::filesystem::path dir_;
  std::string old_path_;
};

}  // namespace tolvarek_test
