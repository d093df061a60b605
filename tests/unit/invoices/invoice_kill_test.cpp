// kill -9 of a real process in the middle of issuing an invoice: the runner program
// (tests/process/invoice_runner.cpp) writes the PDF of a final invoice on either road and is killed
// before the number is committed. The next process unlocks, cleans up as the page does after the
// unlock, and bills again: no file is left staged, no two files of the invoice folders bear one
// number, and the number the dead run never committed is issued once, to one file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "invoices/fake_office.h"
#include "invoices/invoice_fixture.h"

extern char** environ;

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The runner on the fixture's folder; its first line of output, then SIGKILL.
class Runner {
 public:
  Runner(const std::string& folder, const std::string& road, std::int64_t session_id) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string exe = TOLVAREK_INVOICE_RUNNER;
    const std::string id = std::to_string(session_id);
    std::vector<char*> argv{exe.data(), const_cast<char*>(folder.c_str()), const_cast<char*>(road.c_str()),
                            const_cast<char*>(id.c_str()), nullptr};
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    from_ = ::fdopen(out[0], "r");
  }
  ~Runner() {
    kill();
    std::fclose(from_);
  }
  std::string line() {
    char buffer[512];
    if (!std::fgets(buffer, sizeof buffer, from_)) return {};
    std::string text(buffer);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  // SIGKILL and the status it ended with.
  int kill() {
    if (pid_ <= 0) return status_;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
    pid_ = 0;
    return status_;
  }

 private:
  pid_t pid_ = 0;
  FILE* from_ = nullptr;
  int status_ = 0;
};

class InvoiceKillTest : public tolvarek_test::InvoiceFixture {
 protected:
  void SetUp() override {
    InvoiceFixture::SetUp();
    write_file(settings_file(), json{{"invoice_prefix", "F"}, {"open_invoice_after_generate", false}}.dump());
    const auto tariff = add_tariff(60.0, "C1", std::string("Consultation"));
    killed_ = add_session(add_patient("Jean", "Dupont"), {.date_start = "2026-03-05T14h30", .tariff_id = tariff});
    next_ = add_session(add_patient("Anne", "Martin"), {.date_start = "2026-03-06T09h00", .tariff_id = tariff});
  }
  // This process lets the vault go, as an application that is not running holds nothing.
  void close_vault() {
    lock();
    db_.reset();
  }
  void reopen_vault() { db_.emplace(tolvarek_test::unlock_migrated_test_state(*state_)); }
  // Every file of the invoice folders, by name.
  std::vector<std::string> invoice_files() {
    std::vector<std::string> out;
    std::error_code ec;
    if (!fs::exists(home() / "invoices", ec)) return out;
    for (const auto& e : fs::recursive_directory_iterator(home() / "invoices")) {
      if (e.is_regular_file()) out.push_back(e.path().filename().string());
    }
    return out;
  }
  // How many files bear each number ("fact_F-2026-0001_20260305.pdf" bears "F-2026-0001").
  std::map<std::string, int> files_per_number() {
    std::map<std::string, int> out;
    for (const auto& name : invoice_files()) {
      if (name.starts_with("fact_")) ++out[name.substr(5, name.find('_', 5) - 5)];
    }
    return out;
  }
  std::optional<std::string> number_of(std::int64_t id) {
    return text("SELECT invoice_number FROM session WHERE id = " + std::to_string(id));
  }
  std::int64_t killed_ = 0;
  std::int64_t next_ = 0;
};

TEST_F(InvoiceKillTest, AKilledRunLeavesNoFileUnderANumberItNeverCommitted) {
  tolvarek_test::FakeOffice office(dir_.path());
  for (const std::string road : {"template", "drawn"}) {
    SCOPED_TRACE(road);
    close_vault();
    std::string staged;
    {
      Runner runner(dir_.str(), road, killed_);
      staged = runner.line();
      ASSERT_TRUE(staged.starts_with("staged fact_")) << staged;
      const int status = runner.kill();
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    // What the dead run left: its PDF under the staged name, and no number.
    const std::string staged_name = staged.substr(7);
    const auto left = invoice_files();
    EXPECT_NE(std::find(left.begin(), left.end(), staged_name), left.end());

    reopen_vault();
    EXPECT_EQ(number_of(killed_), std::nullopt);
    auto cleaned = call("cleanup_orphan_invoices");
    ASSERT_TRUE(cleaned.ok) << cleaned.value;
    for (const auto& name : invoice_files()) EXPECT_FALSE(name.ends_with(".part")) << name;

    // Another patient is billed first: the number the dead run held goes to that session, once.
    auto run = call("generate_invoices", {{"sessionIds", {next_}}, {"mode", "final"}});
    ASSERT_TRUE(run.ok) << run.value;
    const auto given = number_of(next_);
    ASSERT_TRUE(given);
    EXPECT_NE(staged_name.find("_" + *given + "_"), std::string::npos) << "the uncommitted number is issued";
    run = call("generate_invoices", {{"sessionIds", {killed_}}, {"mode", "final"}});
    ASSERT_TRUE(run.ok) << run.value;
    ASSERT_TRUE(number_of(killed_));
    EXPECT_NE(number_of(killed_), given);
    for (const auto& [number, count] : files_per_number()) EXPECT_EQ(count, 1) << number;
    EXPECT_EQ(files_per_number().size(), 2u);
    for (const auto& name : invoice_files()) EXPECT_FALSE(name.ends_with(".part")) << name;

    // The next road starts from sessions without invoices again.
    exec("UPDATE session SET invoice_number = NULL, invoice_file_path = NULL, billing_status = 'pending'");
    exec("DELETE FROM app_settings WHERE key = 'invoice_sequences'");
    fs::remove_all(home() / "invoices");
  }
}

}  // namespace
