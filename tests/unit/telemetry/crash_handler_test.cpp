#include "telemetry/crash_handler.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "fake_ingest.h"
#include "telemetry/crash_setup.h"

namespace tolvarek_desktop::telemetry {
namespace {

// Runs a child process that installs the crash handlers and then crashes; returns its status.
int crash_in_child(const std::string& ingest_url, bool consent, void (*crash)()) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto flag = std::make_shared<std::atomic<bool>>(consent);
    ClientOptions o;
    o.dsn = "http://0123456789abcdef0123456789abcdef@127.0.0.1/42";
    o.ingest_base_url = ingest_url;
    o.before_send = [flag](nlohmann::json e) { return before_send(std::move(e), *flag); };
    auto client = CrashReportClient::create(o);
    install_crash_handlers(client);
    // On a thread of its own: a crash of any thread counts, and the test framework's own
    // exception handling stays out of the way.
    std::thread(crash).join();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

void null_write() {
  volatile int* p = nullptr;
  *p = 1;
}

void uncaught() { throw std::runtime_error("patient record broken"); }

TEST(CrashHandler, FatalSignalBecomesAReportOnlyWithConsent) {
  tolvarek_test::FakeIngest ingest;
  int status = crash_in_child(ingest.base_url(), /*consent=*/false, null_write);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  EXPECT_TRUE(ingest.requests().empty());

  status = crash_in_child(ingest.base_url(), /*consent=*/true, null_write);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  auto reqs = ingest.wait_for(1);
  ASSERT_EQ(reqs.size(), 1u);
  const auto event = reqs[0].event();
  EXPECT_EQ(event["level"], "fatal");
  const auto& ex = event["exception"]["values"][0];
  EXPECT_EQ(ex["type"], "SIGSEGV");
  EXPECT_EQ(ex["mechanism"]["handled"], false);
  EXPECT_FALSE(ex["stacktrace"]["frames"].empty());
}

TEST(CrashHandler, UncaughtExceptionIsReportedThenAborts) {
  tolvarek_test::FakeIngest ingest;
  const int status = crash_in_child(ingest.base_url(), /*consent=*/true, uncaught);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  auto reqs = ingest.wait_for(1);
  ASSERT_EQ(reqs.size(), 1u);
  const auto event = reqs[0].event();
  const auto& ex = event["exception"]["values"][0];
  EXPECT_EQ(ex["type"], "std::terminate");
  EXPECT_EQ(ex["value"], "patient record broken");  // values are not scrubbed, only keys
}

}  // namespace
}  // namespace tolvarek_desktop::telemetry
