#include "services/backup/restore_swap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/biometric.h"
#include "database/key_files/rcv_file.h"
#include "runtime/file_io.h"
#include "services/backup/artifact.h"
#include "services/backup/backup_error.h"
#include "services/vault/keys/entry.h"
#include "types/backup.h"

namespace tolvarek_desktop::services::backup {

namespace fs = std::filesystem;

namespace {

std::string errno_text() { return std::strerror(errno); }

// Closes a descriptor on every path.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::function<void(std::string_view)>& swap_hook() {
  static std::function<void(std::string_view)> hook;
  return hook;
}

void step(std::string_view name) {
  if (swap_hook()) swap_hook()(name);
}

void fsync_dir(const fs::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Flushes one file; false when it cannot be opened or flushed.
bool sync_file(const fs::path& p) {
  Fd f{::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
  return f.fd >= 0 && ::fsync(f.fd) == 0;
}

// Every file and folder under `dir`, and `dir` itself, flushed: only what this restore wrote is
// waited for, never the rest of the file system (the other programs' writes, which a syncfs would
// wait for too). The writeback of every file is started first, so that they go to disk together.
void sync_tree(const fs::path& dir) {
  std::vector<fs::path> files;
  std::vector<fs::path> folders{dir};
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::file_type type = it->symlink_status(ec).type();
    if (type == fs::file_type::regular) files.push_back(it->path());
    if (type == fs::file_type::directory) folders.push_back(it->path());
  }
  for (const auto& file : files) {
    Fd f{::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (f.fd >= 0) (void)::sync_file_range(f.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  for (const auto& file : files) (void)sync_file(file);
  for (const auto& folder : folders) fsync_dir(folder);
}

bool exists_no_follow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

void remove_path(const fs::path& p, const std::string& what) {
  std::error_code ec;
  fs::remove_all(p, ec);
  if (ec) throw BackupError(what + ": " + ec.message());
  fsync_dir(p.parent_path());
}

// Whether place_dir may take the source folder itself (a staged folder, used once) or must leave it
// as it is (the rollback copy, which a rollback run again after a crash needs whole).
enum class Source { Take, Keep };

// A folder put in place: brought beside the target (moved there when it may be taken and is on the
// target's file system, else copied), flushed, the old one removed, renamed in.
void place_dir(const fs::path& source, const fs::path& target, const char* remove_label, Source from) {
  fs::path tmp = target;
  tmp += ".restore-tmp";
  std::error_code ec;
  fs::remove_all(tmp, ec);
  if (from == Source::Keep || ::rename(source.c_str(), tmp.c_str()) != 0) copy_dir_into(source, tmp);
  sync_tree(tmp);
  if (exists_no_follow(target)) remove_path(target, remove_label);
  if (::rename(tmp.c_str(), target.c_str()) != 0)
    throw BackupError("copy '" + source.string() + "'\u2192'" + target.string() + "': " + errno_text());
  fsync_dir(target.parent_path());
}

struct Target {
  std::string saved;
  fs::path live;
  bool dir = false;
  bool existed = false;
};

std::string marker_text(const std::vector<Target>& targets) {
  tolvarek_types::RestoreMarker marker;
  for (const auto& t : targets) marker.targets.push_back({t.dir, t.existed, t.live.string(), t.saved});
  return tolvarek_types::to_json(marker).dump();
}

std::vector<Target> targets_of_marker(std::string_view text) {
  std::vector<Target> out;
  for (auto& t : tolvarek_types::read_json_text<tolvarek_types::RestoreMarker>(text).targets)
    out.push_back({std::move(t.saved), fs::path(std::move(t.live)), t.dir, t.existed});
  return out;
}

// Puts every target back as it was before the swap; stops at the first failure.
std::optional<std::string> roll_back(const fs::path& rollback, const std::vector<Target>& targets) {
  try {
    for (const auto& t : targets) {
      const fs::path saved = rollback / t.saved;
      if (t.existed) {
        if (t.dir) {
          place_dir(saved, t.live, "remove live invoices", Source::Keep);
        } else {
          backup::copy_file(saved, t.live);
        }
      } else if (exists_no_follow(t.live)) {
        remove_path(t.live, "remove '" + t.live.string() + "'");
      }
    }
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

}  // namespace

LiveLayout live_layout(const fs::path& db_path, const fs::path& home_dir, const fs::path& config_dir) {
  return {db_path, runtime::path_with_suffix(db_path, ".mkw"), home_dir / "invoices",
          config_dir / "invoice_setting.json"};
}

void copy_file(const fs::path& source, const fs::path& dest) {
  const fs::path parent = dest.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) throw BackupError("mkdir '" + parent.string() + "': " + ec.message());
  }
  const fs::path tmp = runtime::path_with_suffix(dest, ".restore-tmp");
  auto fail = [&](const std::string& err) {
    throw BackupError("copy '" + source.string() + "'\u2192'" + dest.string() + "': " + err);
  };
  Fd in{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) fail(errno_text());
  ::unlink(tmp.c_str());
  Fd out{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (out.fd < 0) fail(errno_text());
  // A copy cut short takes its half-written file away.
  auto fail_removing = [&](const std::string& err) {
    ::close(out.fd);
    out.fd = -1;
    ::unlink(tmp.c_str());
    fail(err);
  };
  std::vector<unsigned char> buffer(1 << 20);
  while (true) {
    const ssize_t n = ::read(in.fd, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_removing(errno_text());
    }
    try {
      runtime::write_all(out.fd, std::span<const unsigned char>(buffer.data(), static_cast<std::size_t>(n)));
    } catch (const std::system_error& e) {
      fail_removing(e.code().message());
    }
  }
  ::close(in.fd);
  in.fd = -1;
  if (::fsync(out.fd) != 0) fail_removing(errno_text());
  ::close(out.fd);
  out.fd = -1;
  if (::rename(tmp.c_str(), dest.c_str()) != 0) {
    const std::string err = errno_text();
    ::unlink(tmp.c_str());
    fail(err);
  }
  fsync_dir(parent);
}

namespace {

// A staged file put in place: flushed, then renamed over the target when both are on one file
// system, else copied as copy_file does.
void place_staged_file(const fs::path& source, const fs::path& dest) {
  if (sync_file(source) && ::rename(source.c_str(), dest.c_str()) == 0) {
    fsync_dir(dest.parent_path());
    return;
  }
  backup::copy_file(source, dest);
}

}  // namespace

fs::path rollback_dir_for(const fs::path& db_path) {
  fs::path p = db_path;
  p.replace_extension("restore_rollback");
  return p;
}

fs::path rollback_marker_for(const fs::path& db_path) { return rollback_dir_for(db_path) / "restore.marker"; }

void set_swap_step_hook(std::function<void(std::string_view)> hook) { swap_hook() = std::move(hook); }

void mark_restore_step(std::string_view name) { step(name); }

std::optional<std::string> recover_interrupted_restore(const fs::path& db_path) {
  const fs::path marker = rollback_marker_for(db_path);
  if (!exists_no_follow(marker)) return std::nullopt;
  std::vector<Target> targets;
  try {
    auto bytes = runtime::read_whole_file(marker);
    targets = targets_of_marker(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } catch (const std::exception& e) {
    return std::string("restore marker unreadable: ") + e.what();
  }
  if (auto failure = roll_back(rollback_dir_for(db_path), targets)) return failure;
  ::unlink(marker.c_str());
  fsync_dir(marker.parent_path());
  return std::nullopt;
}

void atomic_swap_restore(const fs::path& staging, std::span<const unsigned char> wrapped_key, const LiveLayout& layout,
                         bool replace_key_files) {
  const fs::path rollback = rollback_dir_for(layout.db_path);
  const fs::path marker = rollback_marker_for(layout.db_path);
  // A marked folder is the only record of a half-done swap: it is rolled back, never deleted.
  if (exists_no_follow(marker)) {
    if (auto failure = recover_interrupted_restore(layout.db_path))
      throw BackupError("restauration échouée (rollback incomplet): " + *failure);
  }
  const fs::path staged_db = staging / "db" / "vandrelix.db3";
  const fs::path staged_invoices = staging / "files" / "invoices";
  const fs::path staged_settings = staging / "config" / "invoice_setting.json";
  const bool has_invoices = fs::is_directory(staged_invoices);
  const bool has_settings = fs::is_regular_file(staged_settings);

  std::vector<Target> targets;
  targets.push_back({"vandrelix.db3", layout.db_path, false, false});
  targets.push_back({"vandrelix.db3-wal", runtime::path_with_suffix(layout.db_path, "-wal"), false, false});
  targets.push_back({"vandrelix.db3-shm", runtime::path_with_suffix(layout.db_path, "-shm"), false, false});
  targets.push_back({"mkw", layout.mkw_path, false, false});
  if (has_invoices) targets.push_back({"invoices", layout.invoices_dir, true, false});
  if (has_settings) targets.push_back({"invoice_setting.json", layout.invoice_settings_path, false, false});
  if (replace_key_files) {
    targets.push_back({"bkm", bkm_path_for_db(layout.db_path), false, false});
    targets.push_back({"rcv", db::rcv_path_for_db(layout.db_path), false, false});
    targets.push_back({"bio", db::bio_path_for_db(layout.db_path), false, false});
  }

  // Phase 1: the rollback copy, then the marker that makes it authoritative.
  {
    std::error_code ec;
    fs::remove_all(rollback, ec);
  }
  if (::mkdir(rollback.c_str(), 0700) != 0) {
    std::error_code ec;
    fs::create_directories(rollback, ec);
    if (ec) throw BackupError("mkdir rollback: " + ec.message());
    ::chmod(rollback.c_str(), 0700);
  }
  for (auto& t : targets) {
    t.existed = exists_no_follow(t.live);
    if (!t.existed) continue;
    if (t.dir) {
      copy_dir_into(t.live, rollback / t.saved);
      sync_tree(rollback / t.saved);
    } else {
      backup::copy_file(t.live, rollback / t.saved);
    }
  }
  step("rollback_copied");
  try {
    const std::string text = marker_text(targets);
    runtime::write_atomic(marker, {reinterpret_cast<const unsigned char*>(text.data()), text.size()});
  } catch (const std::exception& e) {
    throw BackupError(std::string("mkdir rollback: ") + e.what());
  }
  step("marker_written");

  // Phase 2: the swap.
  try {
    // The database with its journal as one unit: an old -wal beside a new file would be
    // replayed into it.
    for (const char* suffix : {"-wal", "-shm"}) {
      fs::path journal = runtime::path_with_suffix(layout.db_path, suffix);
      if (exists_no_follow(journal)) remove_path(journal, "remove '" + journal.string() + "'");
    }
    step("journal_removed");
    place_staged_file(staged_db, layout.db_path);
    step("db_placed");
    try {
      runtime::write_atomic(layout.mkw_path, wrapped_key);
    } catch (const std::system_error& e) {
      throw BackupError("write .mkw: " + e.code().message());
    }
    step("mkw_placed");
    if (has_invoices) {
      place_dir(staged_invoices, layout.invoices_dir, "remove live invoices", Source::Take);
      step("invoices_placed");
    }
    if (has_settings) {
      std::error_code ec;
      fs::create_directories(layout.invoice_settings_path.parent_path(), ec);
      if (ec) throw BackupError("mkdir config: " + ec.message());
      backup::copy_file(staged_settings, layout.invoice_settings_path);
      step("settings_placed");
    }
    if (replace_key_files) {
      for (const auto& t : targets) {
        if ((t.saved == "bkm" || t.saved == "rcv" || t.saved == "bio") && exists_no_follow(t.live))
          remove_path(t.live, "remove '" + t.live.string() + "'");
      }
      step("key_files_removed");
    }
  } catch (const std::exception& e) {
    const std::string failure = e.what();
    if (auto incomplete = roll_back(rollback, targets))
      throw BackupError("restauration échouée (rollback incomplet): " + failure);
    ::unlink(marker.c_str());
    fsync_dir(rollback);
    throw BackupError("restauration échouée (rollback effectué): " + failure);
  }
  ::unlink(marker.c_str());
  fsync_dir(rollback);
  step("marker_removed");
  std::error_code ec;
  fs::remove_all(rollback, ec);
}

}  // namespace tolvarek_desktop::services::backup
