// Backups of a real vault through the commands, and the restores that put one back: the data,
// invoices and key files of exactly one side, whatever goes wrong.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "app/backup_actions.h"
#include "app/unlock_workers.h"
#include "app/vault_session.h"
#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "crypto/encoding.h"
#include "crypto/hash.h"
#include "database/key_files/mkw_file.h"
#include "services/backup/archiver.h"
#include "services/backup/artifact.h"
#include "services/backup/backup_service.h"
#include "services/backup/backup_settings_store.h"
#include "services/backup/encryptor.h"
#include "services/backup/restore.h"
#include "services/backup/restore_extract.h"
#include "services/backup/restore_swap.h"
#include "services/backup/restore_verify.h"
#include "services/backup/tkbackup.h"
#include "services/vault/keys/backup_key.h"
#include "support/fake_app_handle.h"
#include "support/file_modes.h"
#include "support/full_disk.h"
#include "support/test_app_state.h"
#include "support/test_gate.h"
#include "test_env.h"
#include "types/json_writer.h"

using namespace tolvarek_desktop;
namespace fs = std::filesystem;
namespace backup = services::backup;
using nlohmann::json;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<unsigned char> bytes_of_file(const fs::path& p) {
  const std::string s = slurp(p);
  return {s.begin(), s.end()};
}

void spit(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << s;
}

// The unlock steps without the backup worker: these tests take their backups themselves.
struct WithoutBackupWorker : app::UnlockWorkers {
  std::shared_ptr<backup::BackupWorker> start_backup_worker(runtime::AppHandle&, const app::BackupEngineConfig&,
                                                            const services::BackupKey&) override {
    return nullptr;
  }
};

// A calendar service whose events request does not answer until released.
struct HangingCalendar : services::calendar_sync::CalendarRemote {
  services::calendar_sync::EventsResult fetch_events(std::string_view, std::string_view, std::string_view) override {
    gate.arrive_and_wait();
    return services::calendar_sync::CalendarSyncError::network("released");
  }
  domain::Result<std::string, services::calendar_export::CalendarExportError> push_sessions(
      std::string_view, const std::vector<tolvarek_types::ExportSessionSlot>&) override {
    return std::string();
  }
  domain::Result<void, services::calendar_export::CalendarExportError> delete_sessions(std::string_view) override {
    return {};
  }
  void release() { gate.release(); }
  tolvarek_test::TestGate gate;
};

class BackupRestore : public ::testing::Test {
 protected:
  BackupRestore()
      : home_(*app::user_home_dir()),
        state_(tolvarek_test::make_test_app_state(dir_.str())),
        dispatcher_(
            registry(), [this] { return state_; }, app_) {
    fs::remove_all(home_ / "invoices");
    app::install_unlock_workers(std::make_shared<WithoutBackupWorker>());
    // The folders a practitioner would have picked: a backup goes only into an existing folder.
    fs::create_directories(dir_.path() / "exports");
    fs::create_directories(dir_.path() / "art");
  }
  ~BackupRestore() override {
    tolvarek_test::stop_vault_workers(*state_);
    app::install_unlock_workers(nullptr);
    fs::remove_all(home_ / "invoices");
    backup::set_swap_step_hook(nullptr);
  }
  static commands::CommandRegistry registry() {
    commands::CommandRegistry r;
    commands::register_startup_commands(r);
    commands::register_backup_commands(r);
    return r;
  }
  commands::CommandReply run(const char* name, json args = json::object()) { return dispatcher_.run(name, args); }
  json ok(const char* name, json args = json::object()) {
    auto r = run(name, std::move(args));
    EXPECT_TRUE(r.ok) << name << ": " << r.value.dump();
    return r.value;
  }
  std::string fails(const char* name, json args) {
    auto r = run(name, std::move(args));
    EXPECT_FALSE(r.ok) << name;
    return r.value.is_string() ? r.value.get<std::string>() : r.value.dump();
  }
  void unlock(const std::string& password) { ok("unlock_database", {{"password", password}}); }
  void create_vault(const std::string& password) {
    ok("save_master_password", {{"password", password}});
    unlock(password);
  }
  // The rows that tell the sides apart.
  void put_marker(const std::string& value) {
    auto db = tolvarek_test::leased_pool(*state_);
    ASSERT_TRUE(db);
    auto conn = db->connection();
    auto stmt = conn->prepare("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('side', ?1)");
    stmt.bind(1, value);
    stmt.step();
  }
  std::string marker() {
    auto db = tolvarek_test::leased_pool(*state_);
    if (!db) return "<locked>";
    auto conn = db->connection();
    auto stmt = conn->prepare("SELECT value FROM app_settings WHERE key = 'side'");
    return stmt.step() ? stmt.column_text(0) : "<none>";
  }
  fs::path db_path() const { return state_->db_path; }
  fs::path settings_path() const { return dir_.path() / "invoice_setting.json"; }
  std::map<std::string, std::string> live_files() {
    std::map<std::string, std::string> out;
    for (const char* s : {"", ".mkw", "-wal", ".bkm", ".rcv"})
      if (fs::exists(db_path().string() + s)) out[s] = slurp(db_path().string() + s);
    if (fs::exists(home_ / "invoices"))
      for (const auto& e : fs::recursive_directory_iterator(home_ / "invoices"))
        if (e.is_regular_file()) out[e.path().string()] = slurp(e.path());
    if (fs::exists(settings_path())) out["settings"] = slurp(settings_path());
    return out;
  }
  // A backup of a vault "A" (password pw-A) with one invoice and the settings file.
  std::string backup_side_a() {
    create_vault("pw-A");
    put_marker("A");
    spit(home_ / "invoices" / "2024" / "fact_A.pdf", "%PDF-A");
    spit(settings_path(), "{\"side\":\"A\"}");
    std::string path = ok("create_local_backup", {{"destDir", (dir_.path() / "exports").string()}}).get<std::string>();
    return path;
  }

  tolvarek_test::TempDir dir_;
  fs::path home_;
  tolvarek_test::RecordingAppHandle app_{dir_.str(), dir_.str()};
  std::shared_ptr<AppState> state_;
  commands::Dispatcher dispatcher_;
};

TEST_F(BackupRestore, LocalBackupIsRegisteredAndRestoresDataInvoicesAndPassword) {
  std::optional<tolvarek_test::ScopedUmask> umask(std::in_place);
  const unsigned chosen_mode = tolvarek_test::mode_of(dir_.path() / "exports");
  const std::string path = backup_side_a();
  umask.reset();
  EXPECT_EQ(fs::path(path).parent_path(), dir_.path() / "exports");
  EXPECT_EQ(tolvarek_test::mode_of(dir_.path() / "exports"), chosen_mode) << "the folder chosen keeps its mode";
  EXPECT_TRUE(fs::path(path).filename().string().ends_with("_tolvarek.tkbackup"));
  json list = ok("list_local_backups");
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["kind"], "portable");
  EXPECT_EQ(list[0]["reason"], "manual");
  EXPECT_EQ(list[0]["size_bytes"], fs::file_size(path));
  EXPECT_EQ(list[0]["location"], path);
  EXPECT_EQ(list[0]["present"], true);
  // The registry holds the time the file's name carries ("{created_at}_{uuid}_tolvarek.tkbackup").
  const std::string name = fs::path(path).filename().string();
  EXPECT_EQ(std::to_string(list[0]["created_at"].get<std::uint64_t>()), name.substr(0, name.find('_')));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Side B: other data, another invoice, another password on the same vault.
  put_marker("B");
  fs::remove_all(home_ / "invoices");
  spit(home_ / "invoices" / "fact_B.pdf", "%PDF-B");
  spit(settings_path(), "{\"side\":\"B\"}");

  EXPECT_EQ(fails("restore_local_backup", {{"filePath", path}, {"password", "wrong"}}), "mot de passe incorrect");
  EXPECT_FALSE(state_->unlocked());
  unlock("pw-A");
  EXPECT_EQ(marker(), "B");

  EXPECT_EQ(ok("restore_local_backup", {{"filePath", path}, {"password", "pw-A"}}), json({{"restored", true}}));
  EXPECT_FALSE(state_->unlocked());
  EXPECT_FALSE(fs::exists(backup::rollback_dir_for(db_path())));
  unlock("pw-A");
  EXPECT_EQ(marker(), "A");
  EXPECT_EQ(slurp(home_ / "invoices" / "2024" / "fact_A.pdf"), "%PDF-A");
  EXPECT_FALSE(fs::exists(home_ / "invoices" / "fact_B.pdf"));
  // The restored invoice folders are the owner's only, like the ones the application makes.
  for (const auto& folder : {home_ / "invoices", home_ / "invoices" / "2024"}) {
    EXPECT_EQ(tolvarek_test::mode_of(folder), 0700u) << folder;
  }
  EXPECT_EQ(tolvarek_test::mode_of(home_ / "invoices" / "2024" / "fact_A.pdf"), 0600u);
  EXPECT_EQ(slurp(settings_path()), "{\"side\":\"A\"}");
  ASSERT_EQ(::stat((db_path().string() + ".mkw").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(BackupRestore, ABackupOfAnotherVaultTakesItsKeyFilesAlong) {
  const std::string path = backup_side_a();
  ok("set_backup_config", {{"autoEnabled", false}, {"intervalHours", 12}, {"cloudAutoEnabled", false}});
  ASSERT_TRUE(fs::exists(db_path().string() + ".bkm"));
  // A new vault with its own master key replaces A.
  ok("lock_database");
  fs::remove(db_path());
  for (const char* s : {".mkw", "-wal", "-shm", ".bkm"}) fs::remove(db_path().string() + s);
  for (const auto& e : fs::directory_iterator(db_path().parent_path()))
    if (e.path().filename() == "tolvarek.initialized") fs::remove(e.path());
  create_vault("pw-B");
  put_marker("B");
  ok("set_backup_config", {{"autoEnabled", false}, {"intervalHours", 168}, {"cloudAutoEnabled", false}});
  EXPECT_EQ(ok("restore_local_backup", {{"filePath", path}, {"password", "pw-A"}}), json({{"restored", true}}));
  // B's settings store could not be read under A's key: it went with the swap.
  EXPECT_FALSE(fs::exists(db_path().string() + ".bkm"));
  unlock("pw-A");
  EXPECT_EQ(marker(), "A");
  json config = ok("get_backup_config");
  EXPECT_EQ(config["schedule"]["interval_hours"], 24);
}

TEST_F(BackupRestore, BadBackupsChangeNothingLive) {
  const std::string path = backup_side_a();
  tolvarek_test::TempDir work;
  backup::unbundle(bytes_of_file(path), work.path() / "good");
  const std::string manifest = slurp(work.path() / "good" / "manifest.json");
  const std::string archive = slurp(work.path() / "good" / "restored.bkz");
  json m = json::parse(manifest);

  put_marker("B");
  tolvarek_test::lock_and_settle(*state_, [&] { ok("lock_database"); });
  const auto before = live_files();

  struct Case {
    const char* what;
    std::function<void(json&, std::string&)> damage;
    std::string text;
  };
  const Case cases[] = {
      {"format 2", [](json& j, std::string&) { j["format_version"] = 2; },
       "format de sauvegarde plus récent que cette version de l'app"},
      {"schema 37", [](json& j, std::string&) { j["db_schema_version"] = 37; },
       "sauvegarde créée par une version plus récente (schéma incompatible)"},
      {"wrapped key not base64", [](json& j, std::string&) { j["wrapped_master_key"] = "!!"; }, "wrapped key invalide"},
      {"non-canonical salt",
       [](json& j, std::string&) {
         // The last character before "=" carries two unused bits: setting one is not canonical.
         static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
         std::string s = j["salt_backup"];
         s[42] = alphabet[alphabet.find(s[42]) ^ 1];
         j["salt_backup"] = s;
       },
       "salt invalide"},
      {"31-byte salt",
       [](json& j, std::string&) { j["salt_backup"] = crypto::base64_encode(std::vector<unsigned char>(31, 1)); },
       "salt taille invalide"},
      {"33-byte salt",
       [](json& j, std::string&) { j["salt_backup"] = crypto::base64_encode(std::vector<unsigned char>(33, 1)); },
       "salt taille invalide"},
      {"huge Argon2 costs",
       [](json& j, std::string&) {
         auto w = crypto::base64_decode(j["wrapped_master_key"].get<std::string>());
         w[8] = 0xff, w[9] = 0xff, w[10] = 0xff, w[11] = 0x7f;  // memory cost
         j["wrapped_master_key"] = crypto::base64_encode(w);
       },
       "mot de passe incorrect"},
      {"flipped tag", [](json&, std::string& a) { a.back() ^= 1; }, "bkz decryption failed (wrong key or corrupted)"},
      {"upper-case digest",
       [](json& j, std::string&) {
         std::string d = j["entries"][0]["sha256"];
         for (auto& c : d) c = static_cast<char>(std::toupper(c));
         j["entries"][0]["sha256"] = d;
       },
       ""},
      {"missing file",
       [](json& j, std::string&) {
         j["entries"].push_back({{"name", "db/other"}, {"sha256", "00"}, {"size", 1}});
       },
       "verify_entry_hashes: fichier manquant 'db/other': "},
      {"name outside staging", [](json& j, std::string&) { j["entries"][0]["name"] = "../../etc/passwd"; },
       "verify_entry_hashes: fichier manquant '../../etc/passwd': "},
  };
  for (const auto& c : cases) {
    json j = m;
    std::string a = archive;
    c.damage(j, a);
    fs::path art = work.path() / c.what;
    spit(art / "manifest.json", j.dump(2));
    spit(art / "restored.bkz", a);
    std::string failure = fails("restore_full_backup", {{"artifactDir", art.string()}, {"password", "pw-A"}});
    if (std::string(c.what) == "upper-case digest") {
      EXPECT_EQ(failure.rfind("verify_entry_hashes: hash sha256 invalide pour '", 0), 0u) << failure;
    } else {
      EXPECT_EQ(failure.substr(0, c.text.size()), c.text) << c.what << ": " << failure;
    }
    const auto after = live_files();
    for (const auto& [name, bytes] : after)
      EXPECT_TRUE(before.count(name) && before.at(name) == bytes) << c.what << ": " << name << " changed";
    EXPECT_EQ(after.size(), before.size()) << c.what;
    EXPECT_FALSE(state_->unlocked());
  }
  EXPECT_EQ(fails("restore_local_backup", {{"filePath", (dir_.path() / "nope").string()}, {"password", "pw-A"}})
                .rfind("lecture fichier: ", 0),
            0u);
  unlock("pw-A");
  EXPECT_EQ(marker(), "B");
}

TEST_F(BackupRestore, FileFailuresBeforeTheRestoreLeaveAnUnlockedVaultUnlocked) {
  create_vault("pw-A");
  spit(dir_.path() / "junk.tkbackup", "not a container at all");
  EXPECT_EQ(fails("restore_local_backup", {{"filePath", (dir_.path() / "junk.tkbackup").string()}, {"password", "x"}}),
            "format .tkbackup invalide");
  EXPECT_TRUE(state_->unlocked());
}

// Every check of the file's frame runs while the vault is still open: a file that is no container
// leaves it open, whichever check refuses it.
TEST_F(BackupRestore, EveryFrameCheckOfTheFileRunsBeforeTheVaultCloses) {
  create_vault("pw-A");
  const struct {
    const char* what;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"eight bytes", std::string("TKB1\x01\0\0\0", 8), "fichier .tkbackup tronqué (en-tête)"},
      {"newer version", std::string("TKB1\x02\0\0\0\0x", 10),
       "fichier .tkbackup plus récent que cette version de l'application"},
      {"manifest cut", std::string("TKB1\x01\x05\0\0\0{}", 11), "fichier .tkbackup tronqué (manifest)"},
      {"no archive", std::string("TKB1\x01\x02\0\0\0{}", 11), "fichier .tkbackup tronqué (archive bkz absente)"},
  };
  for (const auto& c : cases) {
    const fs::path file = dir_.path() / (std::string(c.what) + ".tkbackup");
    spit(file, c.bytes);
    EXPECT_EQ(fails("restore_local_backup", {{"filePath", file.string()}, {"password", "pw-A"}}), c.text) << c.what;
    EXPECT_TRUE(state_->unlocked()) << c.what;
  }
}

// The file a practitioner picks is read where it is: no unpacked copy of its archive is written
// beside the staging folder. A container whose archive or manifest is damaged changes nothing live;
// one whose manifest is longer than the one it was written with (its archive further in) restores.
TEST_F(BackupRestore, ABackupFileIsReadInPlaceAndItsDamageChangesNothingLive) {
  const std::string path = backup_side_a();
  const std::string container = slurp(path);
  std::uint32_t length = 0;
  for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(container[5 + i]);
  const std::string manifest = container.substr(9, length);
  const std::string archive = container.substr(9 + length);
  const auto framed = [](const std::string& manifest_text, const std::string& archive_bytes) {
    std::string out("TKB1\x01", 5);
    for (int i = 0; i < 4; ++i) out += static_cast<char>((manifest_text.size() >> (8 * i)) & 0xff);
    return out + manifest_text + archive_bytes;
  };
  std::string flipped = archive;
  flipped.back() = static_cast<char>(flipped.back() ^ 1);
  std::string not_object = manifest;
  not_object.front() = '[';

  put_marker("B");
  tolvarek_test::lock_and_settle(*state_, [&] { ok("lock_database"); });
  const auto before = live_files();
  const struct {
    const char* what;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"flipped tag", framed(manifest, flipped), "bkz decryption failed (wrong key or corrupted)"},
      {"archive cut in half", framed(manifest, archive.substr(0, archive.size() / 2)),
       "bkz decryption failed (wrong key or corrupted)"},
      {"manifest not an object", framed(not_object, archive), "parse manifest: "},
  };
  for (const auto& c : cases) {
    const fs::path file = dir_.path() / (std::string(c.what) + ".tkbackup");
    spit(file, c.bytes);
    const std::string failure = fails("restore_local_backup", {{"filePath", file.string()}, {"password", "pw-A"}});
    EXPECT_EQ(failure.substr(0, c.text.size()), c.text) << c.what << ": " << failure;
    EXPECT_EQ(live_files(), before) << c.what;
    EXPECT_FALSE(state_->unlocked());
  }

  // A temporary folder of this test's own, so that only this restore's files are in it.
  const fs::path temp = dir_.path() / "tmp";
  fs::create_directories(temp);
  const char* const outer_temp = std::getenv("TMPDIR");
  const std::string kept_temp = outer_temp ? outer_temp : "";
  ::setenv("TMPDIR", temp.c_str(), 1);
  std::vector<fs::path> unpacked;
  std::size_t staged_files = 0;
  backup::set_swap_step_hook([&](std::string_view step) {
    if (step != "extracted") return;
    for (const auto& e : fs::recursive_directory_iterator(temp)) {
      if (!e.is_regular_file()) continue;
      ++staged_files;
      if (e.path().extension() == ".bkz" || e.path().filename() == "manifest.json") unpacked.push_back(e.path());
    }
  });
  const fs::path padded = dir_.path() / "padded.tkbackup";
  spit(padded, framed(manifest + " ", archive));
  EXPECT_EQ(ok("restore_local_backup", {{"filePath", padded.string()}, {"password", "pw-A"}}),
            json({{"restored", true}}));
  if (outer_temp) {
    ::setenv("TMPDIR", kept_temp.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  EXPECT_GT(staged_files, 0u) << "the staging folder is under the temporary folder";
  EXPECT_EQ(unpacked, std::vector<fs::path>());
  unlock("pw-A");
  EXPECT_EQ(marker(), "A");
  EXPECT_EQ(slurp(home_ / "invoices" / "2024" / "fact_A.pdf"), "%PDF-A");

  // The password alone is checked from the file too, reading nothing but its frame and manifest.
  const auto password_failure = [&](const char* password) -> std::string {
    try {
      backup::check_backup_password(path, password, backup::kDbSchemaVersion);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  };
  EXPECT_EQ(password_failure("wrong"), "mot de passe incorrect");
  EXPECT_EQ(password_failure("pw-A"), "");
}

TEST_F(BackupRestore, InvoiceNamesAManifestCannotHoldFailTheBuild) {
  create_vault("pw-A");
  spit(home_ / "invoices" / "a\\b.pdf", "x");
  std::string failure = fails("create_local_backup", {{"destDir", (dir_.path() / "exports").string()}});
  EXPECT_EQ(failure, "nom de fichier non pris en charge dans la sauvegarde: files/invoices/a\\b.pdf");
  fs::remove_all(home_ / "invoices");
  spit(home_ / "invoices" / "bad\xff.pdf", "x");
  failure = fails("create_local_backup", {{"destDir", (dir_.path() / "exports").string()}});
  EXPECT_EQ(failure.rfind("nom de fichier non pris en charge dans la sauvegarde: ", 0), 0u);
  EXPECT_FALSE(fs::exists(dir_.path() / "exports") && !fs::is_empty(dir_.path() / "exports"));
}

// Both backup commands that write where the practitioner asked take only the absolute path of an
// existing folder; every other destination is refused in French and nothing is made anywhere.
TEST_F(BackupRestore, BackupDestinationMustBeAnExistingAbsoluteFolder) {
  create_vault("pw-A");
  spit(dir_.path() / "a-file", "x");
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_.path());
  const std::string refused(backup::kBackupDestinationRefusal);
  const std::string missing = (dir_.path() / "missing" / "deeper").string();
  const std::string destinations[] = {
      "",
      "exports",
      "./exports",
      "~",
      "~/backups",
      "file://" + (dir_.path() / "exports").string(),
      missing,
      (dir_.path() / "a-file").string(),
      (dir_.path() / "exports").string() + std::string("\0/x", 4),
  };
  for (const char* command : {"create_local_backup", "create_full_backup"}) {
    for (const std::string& dest : destinations) {
      EXPECT_EQ(fails(command, {{"destDir", dest}}), refused) << command << " " << dest;
    }
  }
  fs::current_path(cwd);
  EXPECT_FALSE(fs::exists(dir_.path() / "missing"));
  EXPECT_FALSE(fs::exists(dir_.path() / "~"));
  EXPECT_FALSE(fs::exists(dir_.path() / "file:"));
  EXPECT_TRUE(fs::is_empty(dir_.path() / "exports"));
  EXPECT_EQ(slurp(dir_.path() / "a-file"), "x");
  // The chosen folder itself, also through a link to it, is taken.
  fs::create_directory_symlink(dir_.path() / "exports", dir_.path() / "link");
  const std::string written =
      ok("create_local_backup", {{"destDir", (dir_.path() / "link").string()}}).get<std::string>();
  EXPECT_TRUE(fs::exists(written));
  EXPECT_FALSE(ok("create_full_backup", {{"destDir", (dir_.path() / "art").string()}}).get<std::string>().empty());
}

// A backup into a folder on a full disk answers in French, leaves nothing there (no half-written
// container, no temporary file) and the registry lists nothing; with room again it is written.
TEST_F(BackupRestore, ABackupOnAFullDiskLeavesNothingBehind) {
  create_vault("pw-A");
  tolvarek_test::FullFolder full(dir_.path() / "usb");
  ASSERT_TRUE(full.fill());
  EXPECT_EQ(fails("create_local_backup", {{"destDir", full.path().string()}}),
            "Espace disque insuffisant : sauvegarde non écrite");
  full.make_room();
  for (const auto& e : fs::directory_iterator(full.path())) ADD_FAILURE() << "left behind: " << e.path();
  EXPECT_EQ(ok("list_local_backups").size(), 0u);
  const std::string path = ok("create_local_backup", {{"destDir", full.path().string()}}).get<std::string>();
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(ok("list_local_backups").size(), 1u);
}

TEST_F(BackupRestore, LockedVaultRefusesBackupsAndStatus) {
  EXPECT_EQ(fails("create_local_backup", {{"destDir", (dir_.path() / "exports").string()}}), "database is locked");
  EXPECT_TRUE(fs::is_empty(dir_.path() / "exports"));
  EXPECT_EQ(fails("create_full_backup", {{"destDir", (dir_.path() / "art").string()}}), "database is locked");
  EXPECT_EQ(fails("get_backup_status", json::object()), "database is locked");
  EXPECT_EQ(fails("trigger_backup", json::object()), "backup worker not running (database locked)");
  EXPECT_EQ(fails("list_local_backups", json::object()),
            "{\"Unauthorized\":\"[require_unlocked_database] unauthorized\"}");
  EXPECT_EQ(fails("get_backup_config", json::object()), "Unauthorized: [require_unlocked_database] unauthorized");
  for (int hours : {0, 48, 169}) {
    EXPECT_EQ(fails("set_backup_config", {{"autoEnabled", true}, {"intervalHours", hours}, {"cloudAutoEnabled", true}}),
              "{\"ValidationError\":\"[interval_hours] fréquence non autorisée\"}")
        << hours;
  }
  EXPECT_NE(
      fails("set_backup_config", {{"autoEnabled", true}, {"intervalHours", 4294967296LL}, {"cloudAutoEnabled", true}})
          .find("intervalHours"),
      std::string::npos);
}

TEST_F(BackupRestore, ConfigAndRegistryCommands) {
  create_vault("pw-A");
  json config = ok("get_backup_config");
  EXPECT_EQ(config.dump(),
            "{\"include\":{\"attachments\":true,\"db\":true,\"invoices\":true},\"last_backup_at\":null,"
            "\"last_backup_type\":null,\"next_backup_at\":null,\"schedule\":{\"auto_enabled\":true,"
            "\"cloud_auto_enabled\":true,\"interval_hours\":24}}");
  db::MasterKey key = tolvarek_test::leased_pool(*state_)->master_key();
  backup::record_last_backup(key.bytes(), db_path(), 1000);
  ok("set_backup_config", {{"autoEnabled", true}, {"intervalHours", 12}, {"cloudAutoEnabled", false}});
  config = ok("get_backup_config");
  EXPECT_EQ(config["next_backup_at"], 1000 + 43200);
  EXPECT_EQ(config["last_backup_type"], "full");
  EXPECT_EQ(run("get_backup_status").value.dump(),
            "{\"state\":\"idle\",\"progress\":null,\"last_backup_at\":1000,\"last_backup_type\":\"full\","
            "\"last_error\":null,\"next_backup_at\":44200,\"include\":{\"db\":true,\"invoices\":true,"
            "\"attachments\":true},\"auto_enabled\":true}");

  const std::string path =
      ok("create_local_backup", {{"destDir", (dir_.path() / "exports").string()}}).get<std::string>();
  std::string id = ok("list_local_backups")[0]["id"];
  ok("reveal_backup", {{"id", id}});
  EXPECT_EQ(app_.opened_urls().back(), "file://" + (dir_.path() / "exports").string());
  EXPECT_EQ(fails("reveal_backup", {{"id", "nope"}}), "{\"NotFound\":\"backup not found: record\"}");
  fs::rename(path, path + ".moved");
  EXPECT_EQ(ok("list_local_backups")[0]["present"], false);
  EXPECT_EQ(fails("reveal_backup", {{"id", id}}), "{\"ValidationError\":\"[location] fichier introuvable\"}");
  ok("delete_local_backup", {{"id", id}});
  EXPECT_TRUE(ok("list_local_backups").empty());
  ok("delete_local_backup", {{"id", "nope"}});
}

// The exact reply texts of the status, settings, registry and restore commands, field order
// included: what the page parses.
TEST_F(BackupRestore, WireGoldenOfStatusConfigRegistryAndRestore) {
  const auto wire = [&](const char* name, json args = json::object()) {
    auto r = run(name, std::move(args));
    EXPECT_TRUE(r.ok) << name << ": " << r.value.dump();
    return tolvarek_types::json::compact_text(r.value);
  };
  const std::string path = backup_side_a();
  EXPECT_EQ(wire("get_backup_status"),
            R"({"state":"idle","progress":null,"last_backup_at":null,"last_backup_type":null,"last_error":null,)"
            R"("next_backup_at":null,"include":{"db":true,"invoices":true,"attachments":true},"auto_enabled":true})");
  EXPECT_EQ(wire("get_backup_config"),
            R"({"include":{"attachments":true,"db":true,"invoices":true},"last_backup_at":null,)"
            R"("last_backup_type":null,"next_backup_at":null,"schedule":{"auto_enabled":true,)"
            R"("cloud_auto_enabled":true,"interval_hours":24}})");
  {
    auto db = tolvarek_test::leased_pool(*state_);
    db->connection()->exec(
        "DELETE FROM backup_records; INSERT INTO backup_records (id, kind, created_at, size_bytes, sha256, location, "
        "reason, app_version, db_schema_version) VALUES ('rec-1','portable',1700000000,4096,'ab12','" +
        path +
        "','manual','1.2.3',36), ('rec-0','managed',1600000000,10,'cd34','/nowhere/x.tkbackup','auto','1.0',35)");
  }
  EXPECT_EQ(wire("list_local_backups"),
            R"([{"id":"rec-1","kind":"portable","created_at":1700000000,"size_bytes":4096,"sha256":"ab12",)"
            R"("location":")" +
                path +
                R"(","reason":"manual","app_version":"1.2.3","db_schema_version":36,"present":true},)"
                R"({"id":"rec-0","kind":"managed","created_at":1600000000,"size_bytes":10,"sha256":"cd34",)"
                R"("location":"/nowhere/x.tkbackup","reason":"auto","app_version":"1.0","db_schema_version":35,)"
                R"("present":false}])");
  EXPECT_EQ(wire("restore_local_backup", {{"filePath", path}, {"password", "pw-A"}}), R"({"restored":true})");
}

// The registry can point anywhere: deleting a row removes only a backup file of ours.
TEST_F(BackupRestore, DeletingARowNeverRemovesAFileThatIsNotABackup) {
  create_vault("pw-A");
  spit(dir_.path() / "precious.txt", "keep me");
  {
    auto db = tolvarek_test::leased_pool(*state_);
    auto conn = db->connection();
    conn->exec(
        "INSERT INTO backup_records (id, kind, created_at, size_bytes, sha256, location, reason, app_version, "
        "db_schema_version) VALUES ('x','portable',1,1,'00','" +
        (dir_.path() / "precious.txt").string() + "','manual','1',36)");
  }
  ok("delete_local_backup", {{"id", "x"}});
  EXPECT_EQ(slurp(dir_.path() / "precious.txt"), "keep me");
  EXPECT_TRUE(ok("list_local_backups").empty());
}

// The marker that makes the rollback copy authoritative, byte for byte: a marker an interrupted
// swap of an earlier release left behind is read back by the next start.
TEST_F(BackupRestore, RollbackMarkerBytes) {
  const std::string path = backup_side_a();
  ok("lock_database");
  tolvarek_test::TempDir work;
  backup::unbundle(bytes_of_file(path), work.path());
  const auto layout = backup::live_layout(db_path(), home_, dir_.path());
  const auto target = [](const char* saved, const fs::path& live, bool dir) {
    return std::string(R"({"dir":)") + (dir ? "true" : "false") + R"(,"existed":)" +
           (fs::exists(live) ? "true" : "false") + R"(,"live":")" + live.string() + R"(","saved":")" + saved + "\"}";
  };
  const std::string db = db_path().string();
  const std::string expected =
      R"({"targets":[)" + target("vandrelix.db3", db, false) + "," + target("vandrelix.db3-wal", db + "-wal", false) +
      "," + target("vandrelix.db3-shm", db + "-shm", false) + "," + target("mkw", layout.mkw_path, false) + "," +
      target("invoices", layout.invoices_dir, true) + "," +
      target("invoice_setting.json", layout.invoice_settings_path, false) + R"(],"version":1})";
  std::string written;
  backup::set_swap_step_hook([&](std::string_view step) {
    if (step == "marker_written") written = slurp(backup::rollback_marker_for(db_path()));
  });
  backup::restore_full_backup(work.path(), "pw-A", layout, 36);
  EXPECT_EQ(written, expected);
}

// The process dies at each step of the swap; the next start rolls back, and the vault holds
// the rows of exactly one side.
TEST_F(BackupRestore, CrashAtEachSwapStepLeavesExactlyOneSide) {
  const std::string path = backup_side_a();
  put_marker("B");
  fs::remove_all(home_ / "invoices");
  spit(home_ / "invoices" / "fact_B.pdf", "%PDF-B");
  tolvarek_test::lock_and_settle(*state_, [&] { ok("lock_database"); });
  tolvarek_test::TempDir work;
  backup::unbundle(bytes_of_file(path), work.path());

  for (const char* crash_at : {"rollback_copied", "marker_written", "journal_removed", "db_placed", "mkw_placed",
                               "invoices_placed", "settings_placed", "marker_removed"}) {
    const auto before = live_files();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      backup::set_swap_step_hook([crash_at](std::string_view step) {
        if (step == crash_at) _exit(0);
      });
      auto layout = backup::live_layout(db_path(), home_, dir_.path());
      try {
        backup::restore_full_backup(work.path(), "pw-A", layout, 36);
      } catch (...) {
        _exit(2);
      }
      _exit(3);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << crash_at;
    // The next start: the state question rolls an interrupted swap back first.
    ok("check_database_state");
    EXPECT_FALSE(fs::exists(backup::rollback_marker_for(db_path()))) << crash_at;
    auto after = live_files();
    const bool restored = std::string(crash_at) == "marker_removed";
    if (!restored) {
      EXPECT_EQ(after, before) << crash_at;
    }
    unlock("pw-A");
    EXPECT_EQ(marker(), restored ? "A" : "B") << crash_at;
    EXPECT_EQ(fs::exists(home_ / "invoices" / "fact_B.pdf"), !restored) << crash_at;
    tolvarek_test::lock_and_settle(*state_, [&] { ok("lock_database"); });
  }
}

namespace {

// A kilobyte figure of /proc/self/status ("VmRSS", "VmHWM").
long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key) && line.size() > std::strlen(key) && line[std::strlen(key)] == ':')
      return std::stol(line.substr(std::strlen(key) + 1));
  return -1;
}

// Incompressible bytes, fast: the archive is as large as the data.
void spit_noise(const fs::path& p, std::size_t size, std::uint64_t seed) {
  fs::create_directories(p.parent_path());
  std::vector<std::uint64_t> words(size / 8);
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
  for (auto& w : words) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    w = x;
  }
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(words.size() * 8));
}

}  // namespace

TEST_F(BackupRestore, ALargeVaultRestoresWithinAFewBuffersOfMemory) {
  // 384 MB of invoices: a restore holding the archive, its plaintext or its tar whole needs more
  // than the budget several times over. Under AddressSanitizer the peak says nothing (its
  // quarantine keeps freed buffers resident), so a smaller vault there checks only that the
  // streamed restore, spanning many buffers, gives back every byte.
#ifdef __SANITIZE_ADDRESS__
  constexpr std::size_t kFileSize = std::size_t{8} << 20;
#else
  constexpr std::size_t kFileSize = std::size_t{64} << 20;
#endif
  constexpr std::size_t kFiles = 6;
  [[maybe_unused]] constexpr long kBudgetKib = 160 * 1024;
  create_vault("pw-A");
  put_marker("A");
  for (std::size_t i = 0; i < kFiles; ++i)
    spit_noise(home_ / "invoices" / ("big_" + std::to_string(i) + ".pdf"), kFileSize, i + 1);
  const std::string path =
      ok("create_local_backup", {{"destDir", (dir_.path() / "exports").string()}}).get<std::string>();
  ASSERT_GT(fs::file_size(path), kFiles * kFileSize);
  put_marker("B");
  fs::remove_all(home_ / "invoices");
  ok("lock_database");

  tolvarek_test::TempDir work;
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    // The peak starts again from what the child holds now.
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const long base = status_kib("VmRSS");
    long grown = -1;
    try {
      backup::unbundle_file(path, work.path());
      backup::restore_full_backup(work.path(), "pw-A", backup::live_layout(db_path(), home_, dir_.path()), 36);
      grown = status_kib("VmHWM") - base;
    } catch (...) {
      grown = -2;
    }
    const std::string text = std::to_string(grown);
    (void)!::write(pipe_fds[1], text.data(), text.size());
    _exit(0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[64];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_FALSE(text.empty());
  const long grown = std::stol(text);
  ASSERT_GE(grown, 0) << "the restore failed";
#ifndef __SANITIZE_ADDRESS__
  EXPECT_LT(grown, kBudgetKib) << "peak memory of the restore grew by " << grown / 1024 << " MB";
#endif

  unlock("pw-A");
  EXPECT_EQ(marker(), "A");
  for (std::size_t i = 0; i < kFiles; ++i) {
    const fs::path restored = home_ / "invoices" / ("big_" + std::to_string(i) + ".pdf");
    ASSERT_EQ(fs::file_size(restored), kFileSize);
  }
  const fs::path sample = dir_.path() / "sample.pdf";
  spit_noise(sample, kFileSize, 4);
  EXPECT_TRUE(slurp(home_ / "invoices" / "big_3.pdf") == slurp(sample));
}

TEST_F(BackupRestore, AFailedPlacementRollsBackAndSaysSo) {
  const std::string path = backup_side_a();
  put_marker("B");
  tolvarek_test::lock_and_settle(*state_, [&] { ok("lock_database"); });
  const auto before = live_files();
  tolvarek_test::TempDir work;
  backup::unbundle(bytes_of_file(path), work.path());
  backup::set_swap_step_hook([](std::string_view step) {
    if (step == "mkw_placed") throw std::runtime_error("disk full");
  });
  auto layout = backup::live_layout(db_path(), home_, dir_.path());
  try {
    backup::restore_full_backup(work.path(), "pw-A", layout, 36);
    ADD_FAILURE() << "no failure";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "restauration échouée (rollback effectué): disk full");
  }
  backup::set_swap_step_hook(nullptr);
  EXPECT_EQ(live_files(), before);
  EXPECT_TRUE(fs::exists(backup::rollback_dir_for(db_path())));
  EXPECT_FALSE(fs::exists(backup::rollback_marker_for(db_path())));
  unlock("pw-A");
  EXPECT_EQ(marker(), "B");
}

// What the vault did not have before a failed swap (an invoices folder, a settings file) is taken
// away again by the rollback, not left from the backup beside the old data.
TEST_F(BackupRestore, AFailedPlacementTakesAwayWhatWasNotThere) {
  const std::string path = backup_side_a();
  put_marker("B");
  fs::remove_all(home_ / "invoices");
  fs::remove(settings_path());
  tolvarek_test::lock_and_settle(*state_, [&] { ok("lock_database"); });
  const auto before = live_files();
  tolvarek_test::TempDir work;
  backup::unbundle(bytes_of_file(path), work.path());
  const auto layout = backup::live_layout(db_path(), home_, dir_.path());
  for (const char* fail_at : {"invoices_placed", "settings_placed"}) {
    backup::set_swap_step_hook([fail_at](std::string_view step) {
      if (step == fail_at) throw std::runtime_error("disk full");
    });
    std::string failure = "<none>";
    try {
      backup::restore_full_backup(work.path(), "pw-A", layout, backup::kDbSchemaVersion);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    backup::set_swap_step_hook(nullptr);
    EXPECT_EQ(failure, "restauration échouée (rollback effectué): disk full") << fail_at;
    EXPECT_FALSE(fs::exists(home_ / "invoices")) << fail_at;
    EXPECT_FALSE(fs::exists(settings_path())) << fail_at;
    EXPECT_EQ(live_files(), before) << fail_at;
  }
  unlock("pw-A");
  EXPECT_EQ(marker(), "B");
}

// A write refused part-way through one of the swap's copies, as on a disk that fills up (a file-size
// limit from the last check before the swap on): before the marker, the live database's copy into the
// rollback folder; after it, the settings file put in place, which is then rolled back. Either way the
// vault stays the old one and opens, no half-written copy is left, the failure names the copy, and
// the next restore goes through.
TEST_F(BackupRestore, ACopyCutShortMidWriteLeavesTheOldVault) {
  // Side A's settings file is larger than every other file of both sides, so that a limit can fall
  // inside it alone.
  constexpr std::size_t kBigSettings = std::size_t{4} << 20;
  create_vault("pw-A");
  put_marker("A");
  const std::string big_settings = "{\"side\":\"A\",\"pad\":\"" + std::string(kBigSettings, 'x') + "\"}";
  spit(settings_path(), big_settings);
  const std::string path =
      ok("create_local_backup", {{"destDir", (dir_.path() / "exports").string()}}).get<std::string>();
  put_marker("B");
  spit(settings_path(), "{\"side\":\"B\"}");
  tolvarek_test::lock_and_settle(*state_, [&] { ok("lock_database"); });
  tolvarek_test::TempDir work;
  backup::unbundle(bytes_of_file(path), work.path());
  const auto layout = backup::live_layout(db_path(), home_, dir_.path());
  const std::uintmax_t db_size = fs::file_size(db_path());
  ASSERT_LT(db_size, kBigSettings / 2);

  const std::string db = db_path().string();
  const std::string rollback_db = (backup::rollback_dir_for(db_path()) / "vandrelix.db3").string();
  struct Case {
    const char* what;
    rlim_t limit;
    std::string starts;  // the failure's text, up to the staging folder's random name
    std::string ends;
  };
  const Case cases[] = {
      {"the live database's copy into the rollback folder", static_cast<rlim_t>(db_size / 2),
       "copy '" + db + "'\u2192'" + rollback_db + "': File too large", ""},
      {"the settings file put in place", static_cast<rlim_t>(kBigSettings / 2),
       "restauration échouée (rollback effectué): copy '",
       "config/invoice_setting.json'\u2192'" + settings_path().string() + "': File too large"},
  };
  for (const auto& c : cases) {
    const auto before = live_files();
    std::optional<tolvarek_test::FileSizeLimit> limit;
    backup::set_swap_step_hook([&](std::string_view step) {
      if (step == "db_checked") limit.emplace(c.limit);
    });
    std::string failure = "<none>";
    try {
      backup::restore_full_backup(work.path(), "pw-A", layout, backup::kDbSchemaVersion);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    const bool limited = limit && limit->active();
    limit.reset();
    backup::set_swap_step_hook(nullptr);
    ASSERT_TRUE(limited) << c.what;

    EXPECT_TRUE(failure.starts_with(c.starts) && failure.ends_with(c.ends)) << c.what << ": " << failure;
    EXPECT_EQ(live_files(), before) << c.what;
    EXPECT_FALSE(fs::exists(backup::rollback_marker_for(db_path()))) << c.what;
    for (const fs::path& root : {dir_.path(), home_})
      for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.path().filename().string().find("restore-tmp") != std::string::npos)
          ADD_FAILURE() << c.what << ": left behind " << e.path();
    unlock("pw-A");
    EXPECT_EQ(marker(), "B") << c.what;
    put_marker("B, written after");
    EXPECT_EQ(marker(), "B, written after") << c.what << ": the old vault takes writes";
    put_marker("B");
    tolvarek_test::lock_and_settle(*state_, [&] { ok("lock_database"); });
  }

  backup::restore_full_backup(work.path(), "pw-A", layout, backup::kDbSchemaVersion);
  EXPECT_EQ(slurp(settings_path()), big_settings);
  unlock("pw-A");
  EXPECT_EQ(marker(), "A");
}

// A backup whose database opens but fails its integrity check is refused before the swap.
TEST_F(BackupRestore, ADatabaseFailingItsIntegrityCheckIsNotRestored) {
  create_vault("pw-A");
  put_marker("A");
  {
    // A row that breaks its table's rule: the copy into the backup keeps it as it is.
    auto conn = tolvarek_test::leased_pool(*state_)->connection();
    conn->exec(
        "CREATE TABLE probe (n INTEGER CHECK (n > 0)); PRAGMA ignore_check_constraints = ON; "
        "INSERT INTO probe (n) VALUES (-1); PRAGMA ignore_check_constraints = OFF;");
  }
  const std::string path =
      ok("create_local_backup", {{"destDir", (dir_.path() / "exports").string()}}).get<std::string>();
  put_marker("B");
  tolvarek_test::lock_and_settle(*state_, [&] { ok("lock_database"); });
  const auto before = live_files();
  const std::string failure = fails("restore_local_backup", {{"filePath", path}, {"password", "pw-A"}});
  EXPECT_EQ(failure.rfind("intégrité DB invalide: ", 0), 0u) << failure;
  EXPECT_EQ(live_files(), before);
  unlock("pw-A");
  EXPECT_EQ(marker(), "B");
}

// A journal left beside the live database (a connection that outlived the pool, or a stop
// without closing it) goes before the restored database is placed: it would otherwise be
// replayed into it.
TEST_F(BackupRestore, AnOldJournalIsNotReplayedIntoTheRestoredDatabase) {
  const std::string path = backup_side_a();
  put_marker("B");
  const fs::path wal = db_path().string() + "-wal";
  const std::string journal = slurp(wal);
  ASSERT_FALSE(journal.empty());
  const db::MasterKey live_key = tolvarek_test::leased_pool(*state_)->master_key();
  ok("lock_database");
  spit(wal, journal);
  tolvarek_test::TempDir work;
  backup::unbundle(bytes_of_file(path), work.path());
  const auto layout = backup::live_layout(db_path(), home_, dir_.path());
  backup::restore_full_backup(work.path(), "pw-A", layout, backup::kDbSchemaVersion, live_key);
  EXPECT_TRUE(!fs::exists(wal) || slurp(wal) != journal);
  unlock("pw-A");
  EXPECT_EQ(marker(), "A");
  auto conn = tolvarek_test::leased_pool(*state_)->connection();
  auto check = conn->prepare("PRAGMA integrity_check");
  ASSERT_TRUE(check.step());
  EXPECT_EQ(check.column_text(0), "ok");
}

// A worker that does not let go of the database stops the restore before anything is touched.
// A command, an invoice run or an e-mail job that still holds the vault: the restore either
// waits for it (and its last write lands in the vault being replaced, never in the restored one)
// or refuses with nothing changed.
TEST_F(BackupRestore, AHolderOfTheVaultIsWaitedForOrTheRestoreChangesNothing) {
  const std::string path = backup_side_a();
  put_marker("B");
  tolvarek_test::TempDir work;
  backup::unbundle(bytes_of_file(path), work.path());

  {
    auto held = lease_unlocked_vault(*state_);
    ASSERT_TRUE(held);
    auto before = live_files();
    auto refused = app::perform_locked_restore(*state_, app_, work.path(), "pw-A", std::chrono::milliseconds(50));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "restauration impossible: une tâche de fond utilise encore la base");
    // The unlock's workers may still write into the open vault's journal; every other file (key
    // files, invoices, settings) is as it was, and the vault's rows are its own.
    auto after = live_files();
    for (auto* files : {&after, &before}) {
      files->erase("");
      files->erase("-wal");
    }
    EXPECT_EQ(after, before);
    EXPECT_TRUE(state_->unlocked()) << "the vault stays open";
    EXPECT_EQ(marker(), "B");
    EXPECT_TRUE(lease_unlocked_vault(*state_)) << "new holders are accepted again";
  }

  auto held = lease_unlocked_vault(*state_);
  ASSERT_TRUE(held);
  const std::weak_ptr<const void> old_pool = held.value().db.identity();
  std::thread holder([lease = std::move(held.value())]() mutable {
    // The holder's last step, once the restore waits for it.
    (void)lease.lease.wait_for_stop(std::chrono::seconds(60));
    auto conn = lease.db.connection();
    conn->exec("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('side', 'late')");
  });
  auto restored = app::perform_locked_restore(*state_, app_, work.path(), "pw-A", std::chrono::seconds(60));
  holder.join();
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_FALSE(state_->unlocked());
  EXPECT_TRUE(old_pool.expired()) << "the old session's pool is gone, with its session and its last holder";
  unlock("pw-A");
  EXPECT_EQ(marker(), "A") << "the restored vault holds the backup's rows and nothing the holder wrote";
}

TEST_F(BackupRestore, ABusyWorkerStopsTheRestoreBeforeAnyChange) {
  const std::string path = backup_side_a();
  // A calendar worker of the session stuck in its pull, on a clone of the vault it keeps.
  auto remote = std::make_shared<HangingCalendar>();
  auto worker = services::calendar_sync::CalendarSyncWorker::start(*tolvarek_test::leased_pool(*state_),
                                                                   state_->account_service, app_, remote);
  ASSERT_TRUE(remote->gate.wait_arrived());
  auto before_session = app::session_workers(*state_);
  app::publish_session(*state_, {.search = before_session.search,
                                 .embedding = before_session.embedding,
                                 .backup = before_session.backup,
                                 .calendar = worker});
  auto before = live_files();
  tolvarek_test::TempDir work;
  backup::unbundle(bytes_of_file(path), work.path());
  auto result = app::perform_locked_restore(*state_, app_, work.path(), "pw-A", std::chrono::milliseconds(10));
  remote->release();
  ASSERT_TRUE(worker->wait_stopped(std::chrono::seconds(60)));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "restauration impossible: une tâche de fond utilise encore la base");
  auto after = live_files();
  // The vault was open until the restore locked it: its journal may differ, nothing else.
  for (auto* files : {&after, &before}) {
    files->erase("");
    files->erase("-wal");
  }
  EXPECT_EQ(after, before);
  EXPECT_FALSE(state_->unlocked());
  // The refusal came after the lock: the page is told that the vault is locked, and why.
  std::vector<json> locked;
  for (const auto& e : app_.emitted())
    if (e.event == app::kVaultLockedEvent) locked.push_back(e.payload);
  ASSERT_EQ(locked.size(), 1u);
  EXPECT_EQ(locked[0], json({{"reason", "restore"}, {"restored", false}, {"message", app::kRestoreBusyText}}));
  unlock("pw-A");
  EXPECT_EQ(marker(), "A");
}

}  // namespace

namespace {

// The archive inside a container, decrypted with the key its manifest and password open.
std::vector<unsigned char> opened_archive(const fs::path& container, const std::string& password,
                                          backup::BackupArtifactManifest& manifest, const fs::path& work) {
  backup::unbundle(bytes_of_file(container), work);
  manifest = backup::read_manifest(work);
  db::MasterKey master = db::unwrap_master_key(crypto::base64_decode(manifest.wrapped_master_key), password);
  services::BackupKey key = services::BackupKey::derive(master.bytes(), crypto::base64_decode(manifest.salt_backup));
  return backup::decrypt_archive(key, bytes_of_file(work / "restored.bkz")).plaintext;
}

std::string hex_sha_of(const fs::path& p) { return crypto::hex_encode(crypto::sha256(bytes_of_file(p))); }

}  // namespace

// A backup written before the archive was streamed (a fixture of that writer, with invoices in
// a nested folder and the settings file) still restores, data, files and password.
TEST_F(BackupRestore, ABackupOfTheEarlierWriterStillRestores) {
  create_vault("pw-B");
  put_marker("B");
  const fs::path golden = fs::path(TOLVAREK_TEST_SOURCE_DIR) / "tests/unit/backup/golden/old-writer.tkbackup";
  const fs::path file = dir_.path() / "old.tkbackup";
  fs::copy_file(golden, file);
  EXPECT_EQ(ok("restore_local_backup", {{"filePath", file.string()}, {"password", "fixture-pw"}}),
            json({{"restored", true}}));
  unlock("fixture-pw");
  EXPECT_EQ(marker(), "old-writer");
  EXPECT_EQ(slurp(home_ / "invoices" / "2024" / "fact_1.pdf"), "%PDF-old-1");
  EXPECT_EQ(slurp(home_ / "invoices" / "2024" / "été" / "fact_2.pdf"), "%PDF-old-2");
  EXPECT_EQ(slurp(settings_path()), "{\"side\":\"old-writer\"}");
}

// What the writer makes is a plain archive for the standard tools: the decrypted archive is one
// Zstandard frame naming its size, `zstd -d | tar -x` gives every file the manifest lists with
// its digest and size, and the reported digest and size are the file's.
TEST_F(BackupRestore, ANewBackupIsReadByZstdAndGnuTar) {
  create_vault("pw-A");
  put_marker("A");
  spit(home_ / "invoices" / "2024" / std::string(130, 'n') / "fact_long.pdf", "%PDF-long");
  spit(home_ / "invoices" / "fact_A.pdf", std::string(70000, 'a'));
  spit(home_ / "invoices" / "empty.pdf", "");
  spit(settings_path(), "{\"side\":\"A\"}");
  auto opened = tolvarek_test::leased_pool(*state_);
  backup::BackupSources sources;
  sources.open_vault = [opened]() { return opened; };
  sources.db_path = db_path().string();
  sources.home_dir = home_;
  sources.config_dir = dir_.path();
  sources.app_version = "1.0.0";
  const backup::WrittenBackup written = backup::write_full_tkbackup(sources, dir_.path() / "exports", 42);
  EXPECT_EQ(written.size, fs::file_size(written.path));
  EXPECT_EQ(written.sha256, hex_sha_of(written.path));
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir_.path() / "exports"), {}),
            std::vector<fs::path>{written.path});

  tolvarek_test::TempDir work;
  backup::BackupArtifactManifest manifest;
  const std::vector<unsigned char> archive = opened_archive(written.path, "pw-A", manifest, work.path() / "art");
  EXPECT_EQ(ZSTD_findFrameCompressedSize(archive.data(), archive.size()), archive.size());
  EXPECT_EQ(ZSTD_getFrameContentSize(archive.data(), archive.size()), backup::decompress_archive(archive).size());
  const fs::path zst = work.path() / "archive.tar.zst";
  {
    std::ofstream out(zst, std::ios::binary);
    out.write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
  }
  fs::create_directories(work.path() / "x");
  ASSERT_EQ(
      std::system(("zstd -d -q -c '" + zst.string() + "' | tar -x -C '" + (work.path() / "x").string() + "'").c_str()),
      0);
  const fs::path root = work.path() / "x" / ("backup-" + std::to_string(manifest.created_at));
  std::vector<std::string> names;
  for (const auto& e : manifest.entries) {
    names.push_back(e.name);
    EXPECT_EQ(hex_sha_of(root / e.name), e.sha256) << e.name;
    EXPECT_EQ(fs::file_size(root / e.name), e.size) << e.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"config/invoice_setting.json", "db/vandrelix.db3",
                                             "files/invoices/2024/" + std::string(130, 'n') + "/fact_long.pdf",
                                             "files/invoices/empty.pdf", "files/invoices/fact_A.pdf"}));
  EXPECT_EQ(slurp(root / "files/invoices/fact_A.pdf"), std::string(70000, 'a'));
  EXPECT_EQ(slurp(root / "config/invoice_setting.json"), "{\"side\":\"A\"}");

  // And it restores.
  put_marker("B");
  EXPECT_EQ(ok("restore_local_backup", {{"filePath", written.path.string()}, {"password", "pw-A"}}),
            json({{"restored", true}}));
  unlock("pw-A");
  EXPECT_EQ(marker(), "A");
  EXPECT_EQ(slurp(home_ / "invoices" / "2024" / std::string(130, 'n') / "fact_long.pdf"), "%PDF-long");
}

// The invoices are read where they are, as a copy would take them: links followed (a linked
// file and a linked folder are stored as their content), and what a copy refuses fails the build
// with the copy's text before anything is written.
TEST_F(BackupRestore, InvoicesAreTakenAsACopyWouldTakeThem) {
  create_vault("pw-A");
  spit(dir_.path() / "elsewhere" / "linked.pdf", "%PDF-linked");
  spit(dir_.path() / "elsewhere" / "folder" / "inner.pdf", "%PDF-inner");
  fs::create_directories(home_ / "invoices");
  fs::create_symlink(dir_.path() / "elsewhere" / "linked.pdf", home_ / "invoices" / "link.pdf");
  fs::create_directory_symlink(dir_.path() / "elsewhere" / "folder", home_ / "invoices" / "folder");
  const std::string path =
      ok("create_local_backup", {{"destDir", (dir_.path() / "exports").string()}}).get<std::string>();
  tolvarek_test::TempDir work;
  backup::BackupArtifactManifest manifest;
  const auto archive = opened_archive(path, "pw-A", manifest, work.path() / "art");
  backup::extract_tar_hardened(backup::decompress_archive(archive), work.path() / "x",
                               "backup-" + std::to_string(manifest.created_at));
  EXPECT_EQ(slurp(work.path() / "x" / "files/invoices/link.pdf"), "%PDF-linked");
  EXPECT_EQ(slurp(work.path() / "x" / "files/invoices/folder/inner.pdf"), "%PDF-inner");

  fs::remove_all(dir_.path() / "exports");
  fs::create_directories(dir_.path() / "exports");
  const fs::path fifo = home_ / "invoices" / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::error_code copy_error;
  fs::copy_file(fifo, work.path() / "copied", copy_error);
  ASSERT_TRUE(copy_error);
  EXPECT_EQ(fails("create_local_backup", {{"destDir", (dir_.path() / "exports").string()}}),
            "copy '" + fifo.string() + "': " + copy_error.message());
  EXPECT_TRUE(fs::is_empty(dir_.path() / "exports"));
}
