#include "telemetry/crash_handler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "fake_ingest.h"
#include "telemetry/crash_setup.h"

namespace tolvarek_desktop::telemetry {
namespace {

// Each crash happens in a child that the test framework starts afresh from this executable (the
// "threadsafe" death-test style): a bare fork of the running test would carry over locks held by
// its other threads, such as the allocator's under AddressSanitizer. The child runs the test again
// from its start and finds the parent's ingest address in the environment it inherited.
constexpr const char* kIngestUrlEnv = "TOLVAREK_TEST_CRASH_INGEST_URL";

class CrashHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (!std::getenv(kIngestUrlEnv)) {
      setenv(kIngestUrlEnv, ingest_.base_url().c_str(), 1);
      names_ingest_ = true;
    }
  }
  void TearDown() override {
    if (names_ingest_) unsetenv(kIngestUrlEnv);
  }

  tolvarek_test::FakeIngest ingest_;
  bool names_ingest_ = false;
};

// In the child: installs the crash handlers with the given consent, then crashes.
void crash_with_handlers(bool consent, void (*crash)()) {
  auto flag = std::make_shared<std::atomic<bool>>(consent);
  ClientOptions o;
  o.dsn = "http://0123456789abcdef0123456789abcdef@127.0.0.1/42";
  o.ingest_base_url = std::getenv(kIngestUrlEnv);
  o.before_send = [flag](nlohmann::json e) { return before_send(std::move(e), *flag); };
  auto client = CrashReportClient::create(o);
  install_crash_handlers(client);
  // On a thread of its own: a crash of any thread counts, and the test framework's own
  // exception handling stays out of the way.
  std::thread(crash).join();
  ::_exit(0);
}

// A real invalid write, which the undefined-behaviour sanitizer must let happen.
__attribute__((no_sanitize("undefined"))) void null_write() {
  volatile int* p = nullptr;
  *p = 1;
}

void uncaught() { throw std::runtime_error("patient record broken"); }

TEST_F(CrashHandler, FatalSignalBecomesAReportOnlyWithConsent) {
  EXPECT_EXIT(crash_with_handlers(/*consent=*/false, null_write), ::testing::KilledBySignal(SIGSEGV), "");
  EXPECT_TRUE(ingest_.requests().empty());

  EXPECT_EXIT(crash_with_handlers(/*consent=*/true, null_write), ::testing::KilledBySignal(SIGSEGV), "");
  auto reqs = ingest_.wait_for(1);
  ASSERT_EQ(reqs.size(), 1u);
  const auto event = reqs[0].event();
  EXPECT_EQ(event["level"], "fatal");
  const auto& ex = event["exception"]["values"][0];
  EXPECT_EQ(ex["type"], "SIGSEGV");
  EXPECT_EQ(ex["mechanism"]["handled"], false);
  EXPECT_FALSE(ex["stacktrace"]["frames"].empty());
}

TEST_F(CrashHandler, UncaughtExceptionIsReportedThenAborts) {
  EXPECT_EXIT(crash_with_handlers(/*consent=*/true, uncaught), ::testing::KilledBySignal(SIGABRT), "");
  auto reqs = ingest_.wait_for(1);
  ASSERT_EQ(reqs.size(), 1u);
  const auto event = reqs[0].event();
  const auto& ex = event["exception"]["values"][0];
  EXPECT_EQ(ex["type"], "std::terminate");
  EXPECT_EQ(ex["value"], "patient record broken");  // values are not scrubbed, only keys
}

}  // namespace
}  // namespace tolvarek_desktop::telemetry
