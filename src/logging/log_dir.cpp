/*
 * Picks the log directory from the environment, makes it private to the user and deletes aged log
 * files from it. The path from resolve_log_dir is what the other two functions work on, creation
 * before pruning. System errors come back as text in the result, so a caller can keep them until
 * there is a log to write them to.
 */
#include "logging/log_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "runtime/env.h"

namespace tolvarek_desktop::logging {

namespace fs = std::filesystem;

fs::path resolve_log_dir() {
  if (auto xdg = runtime::non_empty_text_env("XDG_DATA_HOME")) return fs::path(*xdg) / "vandrelix" / "logs";
  if (auto home = runtime::text_env("HOME")) return fs::path(*home) / ".local" / "share" / "vandrelix" / "logs";
  fs::path tmp = "/tmp";
  if (auto t = runtime::text_env("TMPDIR"); t && !t->empty()) tmp = *t;
  return tmp / "vandrelix" / "logs";
}

std::optional<std::string> create_log_dir(const fs::path& dir) {
  fs::path partial;
  for (const auto& part : dir) {
    // Each prefix is tried from the root down, and EEXIST is the normal answer for parents already
    // there.
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return std::strerror(errno);
  }
  struct stat st {};
  // EEXIST is also what mkdir gives for a plain file of that name, so the type is checked
  // separately.
  if (::stat(dir.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return std::strerror(ENOTDIR);
  // Mode 0755 has bits 055 under the mask and is narrowed; a failed chmod is not reported.
  if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid()) ::chmod(dir.c_str(), 0700);
  return std::nullopt;
}

PruneOutcome prune_old_log_files(const fs::path& dir, std::uint64_t max_age_days) {
  PruneOutcome out;
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct stat dst {};
  // A directory that cannot be examined, such as a missing one, counts as nothing to prune, not as
  // an error.
  if (::stat(dir.c_str(), &dst) != 0) return out;

  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    out.error = ec.message();
    return out;
  }
  const long double now_s = static_cast<long double>(now.tv_sec) + now.tv_nsec / 1e9L;
  const long double limit = static_cast<long double>(max_age_days) * 86400.0L;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path path = it->path();
    std::error_code tec;
    if (!fs::is_regular_file(path, tec)) continue;  // follows links, like the listing's users do
    const std::string name = path.filename().string();
    if (!runtime::is_valid_utf8(name) || name.rfind("app.log", 0) != 0) continue;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      out.error = std::strerror(errno);
      return out;
    }
    const long double mtime = static_cast<long double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9L;
    if (mtime > now_s) continue;
    // With 14 days the limit is 1209600 seconds; a file exactly that old stays.
    if (now_s - mtime > limit) {
      if (::unlink(path.c_str()) != 0) {
        out.error = std::strerror(errno);
        return out;
      }
      ++out.deleted;
    }
  }
  // A failed increment turns the iterator into the end one, which leaves the loop normally, so the
  // error is picked up here.
  if (ec) out.error = ec.message();
  return out;
}

std::string log_file_name(const std::string& utc_date) { return "app.log." + utc_date; }

}  // namespace tolvarek_desktop::logging
