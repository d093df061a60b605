#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "services/service_error.h"

// LibreOffice, run headless as a separate program to turn a filled document into PDF. Each run
// gets the private profile given as its first argument, its own process group, a time limit after
// which the whole group is killed, and a fresh private output folder; one run converts one
// document or several, and one run goes at a time.
namespace tolvarek_desktop::services::invoice_generation {

namespace fs = std::filesystem;

struct ConversionOptions {
  std::chrono::milliseconds timeout{120'000};
};

// "soffice", then "libreoffice", then the macOS bundle path: the first one that starts with
// "--version" (whatever its exit status).
std::optional<std::string> locate_libreoffice();

// True when the file cannot be opened for writing (missing, no permission...).
bool is_file_locked(const fs::path& path);

// Converts `document` and moves the PDF to `target`. `work_dir` is a private folder of ours: the
// profile and the fresh output folder go in it. Failures: Internal "conversion PDF échouée via
// LibreOffice" (non-zero exit or time limit), Io (cannot start, no PDF, cannot move).
Checked<void> convert_to_pdf(const std::string& program, const fs::path& document, const fs::path& target,
                             const fs::path& work_dir, const ConversionOptions& options = {});

// One document of a conversion run and where its PDF goes.
struct ConversionJob {
  fs::path document;
  fs::path target;
};

// Converts every document with one start of the office suite (its start is most of a
// conversion's cost) and moves each PDF to its target; the outcome of each job, in order, with
// the failures of `convert_to_pdf`. The run's time limit is the option's for each document. When
// the run fails as a whole (time limit, non-zero exit), the documents it left without a PDF are
// converted again one at a time, so that a document the suite cannot read costs only itself.
// Documents sharing a file name (the suite names its PDFs after them) are converted one at a time.
std::vector<Checked<void>> convert_all_to_pdf(const std::string& program, const std::vector<ConversionJob>& jobs,
                                              const fs::path& work_dir, const ConversionOptions& options = {});

struct ProcessOutcome {
  bool started = false;
  std::string start_error;
  bool timed_out = false;
  int exit_status = -1;  // the exit code, or -1 when the process did not exit normally
};
// Runs `argv` in a process group of its own with its standard streams on /dev/null.
ProcessOutcome run_process(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

}  // namespace tolvarek_desktop::services::invoice_generation
