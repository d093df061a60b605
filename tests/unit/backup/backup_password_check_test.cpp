// The check of a backup file's password that a restore asks first: a real backup made by the
// backup command, then the right and wrong passwords, files that are not backups, damaged and cut
// copies, each leaving the vault and its files as they were.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/backup_actions.h"
#include "app/unlock_workers.h"
#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "services/backup/artifact.h"
#include "services/backup/backup_password_check.h"
#include "support/fake_app_handle.h"
#include "support/test_app_state.h"
#include "test_env.h"

using namespace tolvarek_desktop;
namespace fs = std::filesystem;
namespace backup = services::backup;
using nlohmann::json;

namespace {

// A file that cannot be opened reads as an empty string, the same as an empty file, so live_files
// asks for existence before reading.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void spit(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << s;
}

// The unlock steps without the backup worker: the test takes its backup itself.
struct WithoutBackupWorker : app::UnlockWorkers {
  std::shared_ptr<backup::BackupWorker> start_backup_worker(runtime::AppHandle&, const app::BackupEngineConfig&,
                                                            const services::BackupKey&) override {
    return nullptr;
  }
};

// The container's parts: "TKB1", version, manifest length (u32 LE), manifest, archive.
struct Container {
  // Nine bytes: four of magic, one of version, four of manifest length.
  std::string head;
  std::string manifest;
  std::string archive;

  // Takes only a well-formed container: the nine header bytes are read without a check, and substr
  // throws when the declared length runs past the end. The tests split only the untouched backup.
  static Container split(const std::string& file) {
    std::uint32_t m = 0;
    // Goes from the highest byte down: 2C 01 00 00 gives 0, 0, 1, then 1 * 256 + 0x2C = 300. The
    // unsigned cast keeps a byte above 0x7F from being sign-extended over the bits already
    // gathered.
    for (int i = 3; i >= 0; --i) m = (m << 8) | static_cast<unsigned char>(file[5 + i]);
    return {file.substr(0, 9), file.substr(9, m), file.substr(9 + m)};
  }
  // Writes the length anew from the manifest as it is now, so a test can lengthen or shorten the
  // manifest and still get a correct frame. Magic and version are carried over from head.
  std::string joined() const {
    std::string out = head;
    const auto m = static_cast<std::uint32_t>(manifest.size());
    for (int i = 0; i < 4; ++i) out[5 + i] = static_cast<char>(m >> (8 * i));
    return out + manifest + archive;
  }
};

// Each test starts with its own vault, unlocked with pw-A, and one real backup of it, whose bytes
// in original_ are the source of every damaged copy.
class BackupPasswordCheck : public ::testing::Test {
 protected:
  BackupPasswordCheck()
      : state_(tolvarek_test::make_test_app_state(dir_.str())),
        dispatcher_(
            registry(), [this] { return state_; }, app_) {
    // Has to be installed before unlock_database below, since the unlock is what starts the
    // workers.
    app::install_unlock_workers(std::make_shared<WithoutBackupWorker>());
    // The backup command takes only a folder that already exists.
    fs::create_directories(dir_.path() / "exports");
    ok("save_master_password", {{"password", "pw-A"}});
    ok("unlock_database", {{"password", "pw-A"}});
    backup_ = ok("create_local_backup", {{"destDir", (dir_.path() / "exports").string()}}).get<std::string>();
    original_ = slurp(backup_);
  }
  // The workers are stopped while the state they use is still alive, and the replaced unlock steps
  // are taken out so that the next test does not inherit them.
  ~BackupPasswordCheck() override {
    tolvarek_test::stop_vault_workers(*state_);
    app::install_unlock_workers(nullptr);
  }
  static commands::CommandRegistry registry() {
    commands::CommandRegistry r;
    commands::register_startup_commands(r);
    commands::register_backup_commands(r);
    return r;
  }
  // A failure is recorded with EXPECT because ASSERT cannot be used in a function that returns a
  // value; the caller goes on with whatever the reply held.
  json ok(const char* name, json args) {
    auto r = dispatcher_.run(name, args);
    EXPECT_TRUE(r.ok) << name << ": " << r.value.dump();
    return r.value;
  }
  // The command's answer: the reply's JSON, or its failure text.
  commands::CommandReply check(const fs::path& file, const std::string& password) {
    return dispatcher_.run("check_backup_password", {{"filePath", file.string()}, {"password", password}});
  }
  // A failure that is not a plain string is returned as its JSON text, so a mismatch shows up in
  // the comparison instead of as an exception from get.
  std::string refusal(const fs::path& file, const std::string& password) {
    auto r = check(file, password);
    EXPECT_FALSE(r.ok) << r.value.dump();
    return r.value.is_string() ? r.value.get<std::string>() : r.value.dump();
  }
  // The counter gives each copy its own name: the table of cases writes all its files before the
  // first check, and a shared name would leave only the last one.
  fs::path copy_with(const std::string& bytes) {
    const fs::path p = dir_.path() / ("variant-" + std::to_string(++variants_) + ".tkbackup");
    spit(p, bytes);
    return p;
  }
  // The live vault's files, compared before and after each check: its key files, and its database
  // once it is locked (an open one is SQLite's to write).
  std::map<std::string, std::string> live_files() const {
    std::map<std::string, std::string> out;
    // The empty suffix is the database itself. While the vault is open only the suffixes starting
    // with a dot are read. A file that is absent gets no key, so comparing two maps also reveals
    // one that was created or removed.
    for (const char* s : {"", ".mkw", ".bkm", ".rcv", "-wal"}) {
      if (!state_->unlocked() || std::string_view(s).starts_with("."))
        if (fs::exists(state_->db_path + s)) out[s] = slurp(state_->db_path + s);
    }
    return out;
  }

  // Declared first because state_ and app_ are built from its path; dispatcher_ comes after app_,
  // which it is given.
  tolvarek_test::TempDir dir_;
  tolvarek_test::RecordingAppHandle app_{dir_.str(), dir_.str()};
  std::shared_ptr<AppState> state_;
  commands::Dispatcher dispatcher_;
  fs::path backup_;
  std::string original_;
  int variants_ = 0;
};

TEST_F(BackupPasswordCheck, TheRightPasswordAnswersTheBackupsDateAndSizeAndTheWrongOneASentence) {
  const backup::BackupArtifactManifest manifest = backup::parse_manifest(Container::split(original_).manifest);
  ASSERT_GT(manifest.created_at, 0u);
  const auto files = live_files();

  auto right = check(backup_, "pw-A");
  ASSERT_TRUE(right.ok) << right.value.dump();
  EXPECT_EQ(right.value, json({{"created_at", manifest.created_at}, {"size_bytes", fs::file_size(backup_)}}));
  // The comparison above ignores the order of the fields; this one pins the exact text of the
  // reply.
  EXPECT_EQ(right.value.dump(), R"({"created_at":)" + std::to_string(manifest.created_at) + R"(,"size_bytes":)" +
                                    std::to_string(original_.size()) + "}");
  // Another case, a trailing space and an empty password all fail like any other: nothing is
  // trimmed or folded.
  for (const char* wrong : {"pw-a", "pw-A ", "", "wrong"})
    EXPECT_EQ(refusal(backup_, wrong), "Mot de passe incorrect.");

  // Asked with the vault open and asked with it locked (the lock screen's restore): the same answers.
  EXPECT_TRUE(state_->unlocked()) << "a check never closes the vault";
  EXPECT_EQ(live_files(), files);
  ok("lock_database", json::object());
  // A new snapshot is needed after the lock, because the database now counts among the compared
  // files.
  const auto locked = live_files();
  ASSERT_TRUE(locked.contains("")) << "the locked vault's database is compared too";
  EXPECT_TRUE(check(backup_, "pw-A").ok);
  EXPECT_EQ(refusal(backup_, "nope"), "Mot de passe incorrect.");
  EXPECT_FALSE(state_->unlocked()) << "nor opens it";
  EXPECT_EQ(live_files(), locked);
  EXPECT_EQ(slurp(backup_), original_) << "the backup itself is only read";
}

TEST_F(BackupPasswordCheck, FilesThatAreNotBackupsOrAreDamagedAreSaidSoWhateverThePassword) {
  const Container parts = Container::split(original_);
  const std::size_t m = parts.manifest.size();
  const std::string header_and_manifest = original_.substr(0, 9 + m);
  // Replaces the first occurrence and frames the result again, so the edited field is the only
  // thing wrong. Text that is not found must fail the test, since the container would otherwise
  // come back unedited.
  auto with_manifest = [&](const std::string& from, const std::string& to) {
    Container c = parts;
    const auto at = c.manifest.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) c.manifest.replace(at, from.size(), to);
    return c.joined();
  };
  const backup::BackupArtifactManifest manifest = backup::parse_manifest(parts.manifest);

  struct Case {
    const char* what;
    fs::path file;
    std::string_view text;
  };
  fs::create_directories(dir_.path() / "a-folder.tkbackup");
  // Foreign first bytes mean "not a backup", but a file that stops within the magic, even an empty
  // one, counts as damaged. For the length past the end, one byte is added to manifest plus
  // archive and the joined file is cut back to its original size, so the header promises one byte
  // more than there is.
  const std::vector<Case> cases = {
      {"a missing path", dir_.path() / "nowhere.tkbackup", backup::kCheckUnreadable},
      {"a folder", dir_.path() / "a-folder.tkbackup", backup::kCheckNotBackup},
      {"a text file", copy_with("Séances de mars\n"), backup::kCheckNotBackup},
      {"a PDF named as a backup", copy_with("%PDF-1.7 " + std::string(200, 'x')), backup::kCheckNotBackup},
      {"another magic of the same length", copy_with("TKB2" + original_.substr(4)), backup::kCheckNotBackup},
      {"an empty file", copy_with(""), backup::kCheckDamaged},
      {"cut inside the magic", copy_with(original_.substr(0, 3)), backup::kCheckDamaged},
      {"cut inside the length", copy_with(original_.substr(0, 8)), backup::kCheckDamaged},
      {"cut inside the manifest", copy_with(original_.substr(0, 9 + m / 2)), backup::kCheckDamaged},
      {"cut right after the manifest", copy_with(header_and_manifest), backup::kCheckDamaged},
      {"an archive one byte short of the smallest", copy_with(original_.substr(0, 9 + m + 83)), backup::kCheckDamaged},
      {"a manifest that is not JSON", copy_with(Container{parts.head, std::string(m, '#'), parts.archive}.joined()),
       backup::kCheckDamaged},
      {"a manifest length past the end",
       copy_with(Container{parts.head, parts.manifest + parts.archive + "x", ""}.joined().substr(0, original_.size())),
       backup::kCheckDamaged},
      {"a wrapped key that is not Base64",
       copy_with(with_manifest(manifest.wrapped_master_key, "%%" + manifest.wrapped_master_key.substr(2))),
       backup::kCheckDamaged},
      {"a salt of the wrong size", copy_with(with_manifest(manifest.salt_backup, "AAAA")), backup::kCheckDamaged},
      {"a newer container", copy_with(original_.substr(0, 4) + '\x02' + original_.substr(5)), backup::kCheckNewer},
      {"a newer manifest format", copy_with(with_manifest("\"format_version\": 1", "\"format_version\": 2")),
       backup::kCheckNewer},
      {"a newer schema",
       copy_with(with_manifest("\"db_schema_version\": " + std::to_string(backup::kDbSchemaVersion),
                               "\"db_schema_version\": " + std::to_string(backup::kDbSchemaVersion + 1))),
       backup::kCheckNewer},
  };
  // Asked with the vault open, then with it locked: the same refusals, and the vault as it was.
  for (const bool open : {true, false}) {
    // The fixture leaves the vault open, so the open pass must come first.
    if (!open) ok("lock_database", json::object());
    const auto files = live_files();
    for (const auto& c : cases) {
      // Both passwords must get the same text: the file is judged before the password.
      for (const char* password : {"pw-A", "wrong"}) {
        EXPECT_EQ(refusal(c.file, password), c.text)
            << c.what << " with " << password << (open ? ", open" : ", locked");
      }
      EXPECT_EQ(state_->unlocked(), open) << c.what;
      EXPECT_EQ(live_files(), files) << c.what;
    }
  }
  EXPECT_EQ(slurp(backup_), original_);
}

TEST_F(BackupPasswordCheck, TheArchiveIsMeasuredNeverRead) {
  // From the smallest archive a container may carry on, the check answers by the manifest alone:
  // an archive whose bytes are damaged past its length still passes, its restore refuses it later.
  const Container parts = Container::split(original_);
  const std::size_t m = parts.manifest.size();
  // Pairs with the refused 83-byte archive to pin the limit: with a manifest of 600 bytes, a file
  // of 693 passes and one of 692 is damaged.
  EXPECT_TRUE(check(copy_with(original_.substr(0, 9 + m + 84)), "pw-A").ok) << "the smallest archive";
  std::string scrambled = original_;
  // XOR with a nonzero value changes every archive byte and keeps the length; header and manifest
  // stay intact.
  for (std::size_t i = 9 + m; i < scrambled.size(); ++i) scrambled[i] = static_cast<char>(scrambled[i] ^ 0x5a);
  auto answer = check(copy_with(scrambled), "pw-A");
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  // The size is that of the whole container, not of its archive.
  EXPECT_EQ(answer.value["size_bytes"], original_.size());
  EXPECT_EQ(refusal(copy_with(scrambled), "wrong"), "Mot de passe incorrect.");
}

}  // namespace
