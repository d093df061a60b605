/*
 * Gives vault tests a command dispatcher over an application state kept in its own temporary
 * directory. A test derives from the fixture and runs commands by name, and the helpers check
 * whether each reply succeeded or failed. The path helpers point at the files those commands leave
 * on disk, so a test can read or damage them with the free functions.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "app/app_state.h"
#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "support/fake_app_handle.h"
#include "support/test_app_state.h"
#include "test_env.h"

namespace vault_test {

inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The empty braces make the end-of-stream iterator. A file that cannot be opened reads as an
  // empty string, just like an empty one.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  // Binary mode keeps newlines as given. The parent folder must exist, since a stream does not
  // create it.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// An application state in a temporary directory with the vault commands registered.
class VaultCommands : public ::testing::Test {
 protected:
  VaultCommands()
      : state_(tolvarek_test::make_test_app_state(dir_.str())),
        dispatcher_(
            registry(), [this] { return state_; }, app_) {}
  // This body runs before any member is destroyed, so the workers stop while the state and its
  // directory still exist.
  ~VaultCommands() override { tolvarek_test::stop_vault_workers(*state_); }

  static tolvarek_desktop::commands::CommandRegistry registry() {
    tolvarek_desktop::commands::CommandRegistry r;
    tolvarek_desktop::commands::register_startup_commands(r);
    tolvarek_desktop::commands::register_security_commands(r);
    tolvarek_desktop::commands::register_biometric_commands(r);
    return r;
  }

  tolvarek_desktop::commands::CommandReply run(const char* name, nlohmann::json args = nlohmann::json::object()) {
    return dispatcher_.run(name, args);
  }

  // Runs a command that must succeed, returning its value.
  nlohmann::json ok(const char* name, nlohmann::json args = nlohmann::json::object()) {
    auto r = run(name, std::move(args));
    EXPECT_TRUE(r.ok) << name << ": " << r.value.dump();
    return r.value;
  }

  // Runs a command that must fail with exactly `text`.
  void fails(const char* name, nlohmann::json args, const std::string& text) {
    auto r = run(name, std::move(args));
    EXPECT_FALSE(r.ok) << name;
    // Compares the whole reply value with a JSON string, so an object merely containing the text
    // does not match.
    EXPECT_EQ(r.value, nlohmann::json(text)) << name;
  }

  std::filesystem::path db_path() const { return state_->db_path; }
  // Appends to the full file name: "/t/v.db" with "-x" gives "/t/v.db-x".
  std::filesystem::path beside(const char* suffix) const { return state_->db_path + suffix; }
  std::filesystem::path sentinel() const { return db_path().parent_path() / "tolvarek.initialized"; }
  bool unlocked() const { return state_->unlocked(); }

  void create_vault(const std::string& password = "correct horse") {
    ok("save_master_password", {{"password", password}});
  }
  void create_and_unlock(const std::string& password = "correct horse") {
    create_vault(password);
    ok("unlock_database", {{"password", password}});
  }

  // Declaration order matters: the directory comes first because the members below are built from
  // its path, and it is destroyed last.
  tolvarek_test::TempDir dir_;
  tolvarek_test::RecordingAppHandle app_{dir_.str(), dir_.str()};
  std::shared_ptr<tolvarek_desktop::AppState> state_;
  tolvarek_desktop::commands::Dispatcher dispatcher_;
};

}  // namespace vault_test
