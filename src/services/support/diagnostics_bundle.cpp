/*
 * Gathers a folder for support: copies of the newest log files plus a JSON report on the
 * application's state. create_diagnostics_bundle drives the rest in a fixed order: the folder
 * comes first because both the copies and the report go into it, and the logs precede the report
 * because it lists the names that were copied. File helpers return an empty optional on success
 * and the error's text on failure, and the first error ends the run, leaving on disk what was
 * already written.
 */
#include "services/support/diagnostics_bundle.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>

#include "logging/log.h"
#include "runtime/app_locale.h"
#include "runtime/env.h"

namespace tolvarek_desktop::services {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxLogFiles = 3;
constexpr const char* kLogPrefix = "app.log";
constexpr mode_t kDirMode = 0700;
constexpr mode_t kFileMode = 0600;

// Takes the error number as an argument so that callers can save errno before another system call
// replaces it. For ENOENT (2) the text ends in "(os error 2)".
std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// Closes a descriptor on every path out of a function.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor number twice, the second time perhaps hitting an
  // unrelated file opened since.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports a failed close (the last chance to see a write error).
  int close_checked() {
    int rc = ::close(fd_);
    // Cleared even when the close failed, so the destructor doesn't close the number again.
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Creates `dir` and every missing parent, each new one private to the user. An existing folder
// is fine; something else in the way is an error.
std::optional<std::string> create_private_dirs(const fs::path& dir) {
  fs::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    // Creating first and examining EEXIST afterwards leaves no gap between a check and the
    // creation. For "/a/b" the prefixes are "/", "/a" and "/a/b"; those that already exist pass
    // through the directory test below and keep their mode.
    if (::mkdir(prefix.c_str(), kDirMode) == 0) continue;
    int err = errno;
    if (err != EEXIST) return os_error_text(err);
    struct stat st {};
    // stat follows symbolic links, so a link to a directory counts as a directory.
    if (::stat(prefix.c_str(), &st) != 0) return os_error_text(errno);
    if (!S_ISDIR(st.st_mode)) return os_error_text(ENOTDIR);
  }
  return std::nullopt;
}

// Opens (creating or truncating) a file readable only by the user, also when it existed before.
int open_private_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
  // The mode given to open applies only to a file it creates, and the umask can narrow it. fchmod
  // sets 0600 on a file that already existed as well.
  if (fd >= 0 && ::fchmod(fd, kFileMode) != 0) {
    // The close may overwrite errno, which callers read to explain the -1.
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// write may accept fewer bytes than asked, so the loop moves on by what was taken: 100 bytes of
// which 60 are accepted leave 40 for the next round. A signal that interrupts the call before any
// byte is written just repeats it.
std::optional<std::string> write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error_text(errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

std::optional<std::string> copy_private(const fs::path& from, const fs::path& to) {
  Fd src(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (src.get() < 0) return os_error_text(errno);
  struct stat st {};
  if (::fstat(src.get(), &st) != 0) return os_error_text(errno);
  // Checked on the open descriptor rather than the path, so the file tested is the one read below,
  // even if the name is replaced meanwhile.
  if (!S_ISREG(st.st_mode)) return std::string("the source path is not an existing regular file");
  Fd dst(open_private_file(to));
  if (dst.get() < 0) return os_error_text(errno);
  char buf[64 * 1024];
  while (true) {
    ssize_t n = ::read(src.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error_text(errno);
    }
    if (n == 0) break;
    if (auto err = write_all(dst.get(), buf, static_cast<std::size_t>(n))) return err;
  }
  // Closed explicitly because the destructor would discard the result, and a copy whose close
  // failed must not count as complete.
  if (dst.close_checked() != 0) return os_error_text(errno);
  return std::nullopt;
}

std::optional<std::string> write_private_file(const fs::path& path, const std::string& text) {
  Fd fd(open_private_file(path));
  if (fd.get() < 0) return os_error_text(errno);
  if (auto err = write_all(fd.get(), text.data(), text.size())) return err;
  if (fd.close_checked() != 0) return os_error_text(errno);
  return std::nullopt;
}

// An unset variable counts as on. When set, only the exact text "true" does; "1" or "TRUE" reads
// as off.
bool switch_on(const char* variable) { return runtime::text_env(variable).value_or("true") == "true"; }

}  // namespace

std::string lossy_utf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Longest prefix that is a valid sequence; otherwise one replacement for the bad byte.
    std::size_t len = 0;
    // No valid UTF-8 character is the beginning of another, so the first length that validates is
    // exactly one character. A bad byte advances by one only: "a", 0xFF, "b" keeps both letters
    // around one U+FFFD, and a three-byte character cut after two bytes gives two replacements.
    for (std::size_t n = 1; n <= 4 && i + n <= bytes.size(); ++n) {
      if (runtime::is_valid_utf8(std::string_view(bytes).substr(i, n))) {
        len = n;
        break;
      }
    }
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes, i, len);
      i += len;
    }
  }
  return out;
}

// The name resolves to whole seconds: 5 March 2024, 14:07:09 UTC gives
// "diagnostics-20240305-140709", and a second call within that second gives the same name.
std::string build_bundle_name(std::chrono::system_clock::time_point now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  return std::string("diagnostics-") + stamp;
}

// The variant holds the copied names on success and the error text on failure. Files copied before
// a failure stay in the bundle folder.
std::variant<std::vector<std::string>, std::string> copy_recent_log_files(const fs::path& log_dir,
                                                                          const fs::path& bundle_dir) {
  struct Entry {
    std::string name;
    std::int64_t sec = 0;
    std::int64_t nsec = 0;
  };
  std::vector<Entry> entries;
  {
    DIR* dir = ::opendir(log_dir.c_str());
    if (!dir) return os_error_text(errno);
    while (dirent* d = ::readdir(dir)) {
      std::string name = d->d_name;
      if (name == "." || name == "..") continue;
      // Names that aren't valid UTF-8 are passed over; they would later go into the JSON report,
      // whose serialization throws on such text.
      if (!name.starts_with(kLogPrefix) || !runtime::is_valid_utf8(name)) continue;
      Entry e{name};
      struct stat st {};
      // Unreadable metadata sorts the entry last, as if it dated from the epoch.
      if (::lstat((log_dir / name).c_str(), &st) == 0) {
        e.sec = st.st_mtim.tv_sec;
        e.nsec = st.st_mtim.tv_nsec;
      }
      entries.push_back(std::move(e));
    }
    ::closedir(dir);
  }
  // Newest first, with nanoseconds deciding within the same second: (100 s, 5 ns) comes before
  // (100 s, 2 ns), then (99 s, 9 ns). Equal times keep the order in which the directory listed
  // them.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.sec != b.sec ? a.sec > b.sec : a.nsec > b.nsec; });

  std::vector<std::string> copied;
  for (std::size_t i = 0; i < entries.size() && i < kMaxLogFiles; ++i) {
    if (auto err = copy_private(log_dir / entries[i].name, bundle_dir / entries[i].name)) return *err;
    copied.push_back(entries[i].name);
  }
  return copied;
}

nlohmann::json build_diagnostics_report(const DiagnosticsSources& sources, const std::vector<std::string>& log_files) {
  // Read at call time: the language may have changed since start-up.
  const std::string locale = runtime::app_locale_value().value_or("fr");
  std::string environment = "production";
  // The first variable found wins: kBuildEnvironmentVariable, then MODE, then the "production"
  // default.
  if (auto v = runtime::text_env(kBuildEnvironmentVariable)) {
    environment = *v;
  } else if (auto mode = runtime::text_env("MODE")) {
    environment = *mode;
  }
  // A missing consent callback counts as no consent. Both telemetry flags depend on this value, so
  // without consent they read false whatever their switches say.
  const bool consent = sources.telemetry_consent && sources.telemetry_consent();
  const bool sentry = consent && switch_on("SENTRY_TELEMETRY_ENABLED");
  const bool posthog = consent && switch_on(kAnalyticsSwitchVariable);
  // Without a callback the database is reported as locked.
  const bool locked = !sources.database_locked || sources.database_locked();

  // nlohmann::json keeps object keys sorted by their bytes, which is the file's key order.
  return {
      {"app_version", sources.app_version},
      {"database_locked", locked},
      {"database_path_set", sources.database_path_set},
      {"environment", environment},
      {"locale", locale},
      {"log_files", log_files},
      {"os", "linux"},
      {"posthog_enabled", posthog},
      {"schema_version", 1u},
      {"sentry_enabled", sentry},
      {"telemetry_consent_granted", consent},
  };
}

TextResult<DiagnosticsBundleResult> create_diagnostics_bundle(const DiagnosticsSources& sources) {
  const fs::path bundle =
      sources.diagnostics_dir / build_bundle_name(sources.now.value_or(std::chrono::system_clock::now()));
  if (auto err = create_private_dirs(bundle)) return *err;
  // A folder left by an earlier call in the same second is reused; keep it private too.
  if (::chmod(bundle.c_str(), kDirMode) != 0) return os_error_text(errno);

  std::vector<std::string> log_files;
  struct stat st {};
  // A log directory that can't be examined, for instance because no log was ever written, isn't an
  // error: the bundle is made with an empty log list.
  if (::stat(sources.log_dir.c_str(), &st) == 0) {
    auto copied = copy_recent_log_files(sources.log_dir, bundle);
    if (auto* err = std::get_if<std::string>(&copied)) return *err;
    log_files = std::get<std::vector<std::string>>(std::move(copied));
  }

  const nlohmann::json report = build_diagnostics_report(sources, log_files);
  std::string text;
  // dump throws on text that isn't valid UTF-8, which the version or an environment variable could
  // carry. Serializing before the file is opened means such a failure leaves no empty report
  // behind.
  try {
    text = report.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return std::string(e.what());
  }
  const fs::path diagnostics = bundle / "diagnostics.json";
  if (auto err = write_private_file(diagnostics, text)) return *err;

  DiagnosticsBundleResult result;
  // The two text fields are for display and may contain replacement characters; bundle_path keeps
  // the original bytes, so use it to reach the folder.
  result.diagnostics_path = lossy_utf8(diagnostics.string());
  result.bundle_dir = lossy_utf8(bundle.string());
  result.bundle_path = bundle;
  for (const auto& name : report["log_files"]) result.logs.push_back(name.get<std::string>());
  TLOG_INFO("support", "diagnostics bundle created", {"bundle_dir", result.bundle_dir},
            {"diagnostics_path", result.diagnostics_path});
  return result;
}

}  // namespace tolvarek_desktop::services
