/*
 * Runs LibreOffice as a child process to turn documents into PDFs and moves each PDF to its
 * target. convert_all_to_pdf tries one start of the suite for the whole batch and falls back to
 * one document at a time when that run fails or the file names clash. Both ways go through
 * convert_run, which holds a process-wide lock, converts into a fresh folder and collects the
 * results through collect_pdf. run_process is the shared launcher with a time limit, also used to
 * look for the program.
 */
#include "services/invoice_generation/office_conversion.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <span>
#include <system_error>
#include <thread>

#include "runtime/file_io.h"
#include "runtime/private_dir.h"

extern char** environ;

namespace tolvarek_desktop::services::invoice_generation {

namespace {

constexpr const char* kConversionFailed = "conversion PDF échouée via LibreOffice";

// One lock for the whole process, created on first use. LibreOffice allows one running instance
// per profile, and runs with the same work_dir share one.
std::mutex& conversion_mutex() {
  static std::mutex m;
  return m;
}

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Moves across file systems too: rename, else copy and remove. The office suite writes with the
// process's umask; the invoice is the owner's only, whichever way it arrives.
std::optional<std::string> move_file(const fs::path& from, const fs::path& to) {
  // Set before the rename, which keeps the mode, so the PDF does not appear at its target with
  // wider permissions.
  if (::chmod(from.c_str(), 0600) != 0) return errno_text(errno);
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return std::nullopt;
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno_text(errno);
  std::optional<std::string> failure;
  try {
    runtime::AtomicFileWriter out(to);
    std::vector<unsigned char> buffer(1 << 16);
    // read returns 0 at the end of the file, which ends the loop. A read interrupted by a signal
    // is tried again, and other errors leave through the catch below.
    for (ssize_t n; (n = ::read(in, buffer.data(), buffer.size())) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw std::system_error(errno, std::generic_category());
      out.append(std::span(buffer.data(), static_cast<std::size_t>(n)));
    }
    out.commit();
  } catch (const std::system_error& e) {
    failure = e.code().message();
  }
  ::close(in);
  // The source is removed only after a successful copy, so a failed move does not lose the PDF.
  if (!failure) fs::remove(from, ec);
  return failure;
}

// The office suite's profile: its folder owner-only before the suite fills it.
void prepare_profile_dir(const fs::path& profile) {
  // mkdir applies the mode only to a folder it creates, so an existing one is narrowed separately.
  if (::mkdir(profile.c_str(), 0700) != 0 && errno == EEXIST) runtime::narrow_to_owner(profile);
}

}  // namespace

// Needs at least the program name in argv, which is looked up in PATH when it has no slash. The
// pointers in args refer to argv's own strings, which outlive the spawn call.
ProcessOutcome run_process(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  ProcessOutcome out;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input, output and error all go to /dev/null, so the child cannot wait for input or
  // block on a full pipe.
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child the leader of a new group whose id is its pid. The kill(-pid) below
  // relies on this to reach its helpers without hitting this process.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    out.start_error = std::strerror(rc);
    return out;
  }
  out.started = true;
  // A steady clock, so a change of the system time neither shortens nor stretches the limit.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (true) {
    // Polled before the deadline is checked, so a child that has already exited is not reported as
    // timed out.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return out;
    if (std::chrono::steady_clock::now() >= deadline) {
      // The office suite may have started helpers of its own: the whole group goes.
      kill(-pid, SIGKILL);
      // Reaps the killed child so that no zombie is left behind.
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      out.timed_out = true;
      return out;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A child ended by a signal has no exit code, so exit_status keeps its initial value.
  if (WIFEXITED(status)) out.exit_status = WEXITSTATUS(status);
  return out;
}

// Starting at all is the test; the exit status of "--version" is not looked at. Candidates are
// tried in order and the first that starts wins.
std::optional<std::string> locate_libreoffice() {
  for (const char* candidate : {"soffice", "libreoffice", "/Applications/LibreOffice.app/Contents/MacOS/soffice"}) {
    if (run_process({candidate, "--version"}, std::chrono::seconds(30)).started) return std::string(candidate);
  }
  return std::nullopt;
}

// Any failure to open for writing counts as locked, a missing file or denied permission included,
// so callers check existence first. Opening without O_TRUNC leaves the content intact.
bool is_file_locked(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return true;
  ::close(fd);
  return false;
}

namespace {

// The suite's arguments for a run over `documents` into `out_dir`, its private profile first.
std::vector<std::string> conversion_argv(const std::string& program, const fs::path& work_dir,
                                         const std::vector<fs::path>& documents, const fs::path& out_dir) {
  std::vector<std::string> argv = {program,
                                   "-env:UserInstallation=" + runtime::file_uri(work_dir / "office-profile"),
                                   "--headless",
                                   "--invisible",
                                   "--nologo",
                                   "--nodefault",
                                   "--norestore",
                                   "--nolockcheck",
                                   "--nofirststartwizard",
                                   "--convert-to",
                                   "pdf"};
  for (const auto& d : documents) argv.push_back(d.string());
  argv.push_back("--outdir");
  argv.push_back(out_dir.string());
  return argv;
}

// The PDF the suite wrote for `job` into `out_dir`, moved to its target.
Checked<void> collect_pdf(const ConversionJob& job, const fs::path& out_dir) {
  // The suite names its output after the document: "invoice-3.fodt" gives "invoice-3.pdf" in
  // out_dir.
  fs::path produced = out_dir / job.document.stem();
  produced += ".pdf";
  std::error_code ec;
  if (!fs::is_regular_file(produced, ec)) return ServiceError::from_io_error("PDF non généré: " + job.target.string());
  if (auto failure = move_file(produced, job.target)) return ServiceError::from_io_error(*failure);
  return {};
}

// One run of the suite over `jobs`, under the conversion lock. `whole_run_failed` tells the
// caller that the suite did not finish cleanly (time limit, exit status, not started).
std::vector<Checked<void>> convert_run(const std::string& program, const std::vector<ConversionJob>& jobs,
                                       const fs::path& work_dir, std::chrono::milliseconds timeout,
                                       bool& whole_run_failed) {
  // Held for the whole run and released on return. Retries call this function again, so a caller
  // must not hold the lock itself: std::mutex is not recursive.
  const std::lock_guard one_at_a_time(conversion_mutex());
  whole_run_failed = false;
  // A new folder for each run, so a PDF left by an earlier run can't be taken for this one's.
  // Failing here leaves whole_run_failed false, and the batch is not retried.
  std::string fresh = (work_dir / "convert-XXXXXX").string();
  if (mkdtemp(fresh.data()) == nullptr) {
    return std::vector<Checked<void>>(jobs.size(), ServiceError::from_io_error(std::strerror(errno)));
  }
  const fs::path out_dir(fresh);
  prepare_profile_dir(work_dir / "office-profile");
  std::vector<fs::path> documents;
  for (const auto& job : jobs) documents.push_back(job.document);
  const auto outcome = run_process(conversion_argv(program, work_dir, documents, out_dir), timeout);
  std::vector<Checked<void>> out;
  if (!outcome.started) {
    whole_run_failed = true;
    out.assign(jobs.size(), ServiceError::from_io_error(outcome.start_error));
  } else if (outcome.timed_out || outcome.exit_status != 0) {
    whole_run_failed = true;
    for (const auto& job : jobs) {
      // What the suite finished before it failed is kept; the others are the run's failure.
      auto collected = collect_pdf(job, out_dir);
      out.push_back(collected ? collected
                              : Checked<void>(ServiceError(ServiceError::Kind::Internal, kConversionFailed)));
    }
  } else {
    // After a clean exit a missing PDF is that job's own error, and no retry follows.
    for (const auto& job : jobs) out.push_back(collect_pdf(job, out_dir));
  }
  std::error_code ec;
  fs::remove_all(out_dir, ec);
  return out;
}

}  // namespace

Checked<void> convert_to_pdf(const std::string& program, const fs::path& document, const fs::path& target,
                             const fs::path& work_dir, const ConversionOptions& options) {
  bool whole_run_failed = false;
  return convert_run(program, {{document, target}}, work_dir, options.timeout, whole_run_failed).front();
}

std::vector<Checked<void>> convert_all_to_pdf(const std::string& program, const std::vector<ConversionJob>& jobs,
                                              const fs::path& work_dir, const ConversionOptions& options) {
  std::set<fs::path> names;
  bool distinct = true;
  // All PDFs of a batch land in one folder under their documents' names, so two equal names would
  // overwrite each other. Such batches run one by one.
  for (const auto& job : jobs) distinct = names.insert(job.document.filename()).second && distinct;
  if (jobs.size() <= 1 || !distinct) {
    std::vector<Checked<void>> out;
    for (const auto& job : jobs) out.push_back(convert_to_pdf(program, job.document, job.target, work_dir, options));
    return out;
  }
  bool whole_run_failed = false;
  // The limit grows with the batch: five documents get five times the time of one.
  auto out = convert_run(program, jobs, work_dir, options.timeout * static_cast<long>(jobs.size()), whole_run_failed);
  if (whole_run_failed) {
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      // Only jobs without a PDF run again, each alone with the single limit, so one document that
      // breaks the suite does not take the others down with it.
      if (!out[i]) out[i] = convert_to_pdf(program, jobs[i].document, jobs[i].target, work_dir, options);
    }
  }
  return out;
}

}  // namespace tolvarek_desktop::services::invoice_generation
