#include "services/invoice_generation/office_conversion.h"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

extern char** environ;

namespace tolvarek_desktop::services::invoice_generation {

namespace {

constexpr const char* kConversionFailed = "conversion PDF échouée via LibreOffice";

std::mutex& conversion_mutex() {
  static std::mutex m;
  return m;
}

std::string office_file_uri(const fs::path& path) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) {
    if (error) g_error_free(error);
    return "file://" + path.string();
  }
  std::string out(uri);
  g_free(uri);
  return out;
}

// Moves across file systems too: rename, else copy and remove.
std::optional<std::string> move_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return std::nullopt;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return ec.message();
  fs::remove(from, ec);
  return std::nullopt;
}

}  // namespace

ProcessOutcome run_process(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  ProcessOutcome out;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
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
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (true) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return out;
    if (std::chrono::steady_clock::now() >= deadline) {
      // The office suite may have started helpers of its own: the whole group goes.
      kill(-pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      out.timed_out = true;
      return out;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (WIFEXITED(status)) out.exit_status = WEXITSTATUS(status);
  return out;
}

std::optional<std::string> locate_libreoffice() {
  for (const char* candidate : {"soffice", "libreoffice", "/Applications/LibreOffice.app/Contents/MacOS/soffice"}) {
    if (run_process({candidate, "--version"}, std::chrono::seconds(30)).started) return std::string(candidate);
  }
  return std::nullopt;
}

bool is_file_locked(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return true;
  ::close(fd);
  return false;
}

Checked<void> convert_to_pdf(const std::string& program, const fs::path& document, const fs::path& target,
                             const fs::path& work_dir, const ConversionOptions& options) {
  const std::lock_guard one_at_a_time(conversion_mutex());
  std::string fresh = (work_dir / "convert-XXXXXX").string();
  if (mkdtemp(fresh.data()) == nullptr) return ServiceError::from_io_error(std::strerror(errno));
  const fs::path out_dir(fresh);
  auto cleanup = [&] {
    std::error_code ec;
    fs::remove_all(out_dir, ec);
  };
  const std::vector<std::string> argv = {program,
                                         "-env:UserInstallation=" + office_file_uri(work_dir / "office-profile"),
                                         "--headless",
                                         "--invisible",
                                         "--nologo",
                                         "--nodefault",
                                         "--norestore",
                                         "--nolockcheck",
                                         "--nofirststartwizard",
                                         "--convert-to",
                                         "pdf",
                                         document.string(),
                                         "--outdir",
                                         out_dir.string()};
  const auto outcome = run_process(argv, options.timeout);
  if (!outcome.started) {
    cleanup();
    return ServiceError::from_io_error(outcome.start_error);
  }
  if (outcome.timed_out || outcome.exit_status != 0) {
    cleanup();
    return ServiceError(ServiceError::Kind::Internal, kConversionFailed);
  }
  fs::path produced = out_dir / document.stem();
  produced += ".pdf";
  std::error_code ec;
  if (!fs::is_regular_file(produced, ec)) {
    cleanup();
    return ServiceError::from_io_error("PDF non généré: " + target.string());
  }
  if (auto failure = move_file(produced, target)) {
    cleanup();
    return ServiceError::from_io_error(*failure);
  }
  cleanup();
  return {};
}

}  // namespace tolvarek_desktop::services::invoice_generation
