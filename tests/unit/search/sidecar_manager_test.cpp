// Companion programs over real pipes: a small shell companion answers, splits and mangles lines,
// writes to stderr, sleeps and exits.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "services/sidecars/sidecar_manager.h"
#include "support/log_capture.h"
#include "test_env.h"

namespace tolvarek_test {
namespace {

namespace services = tolvarek_desktop::services;
namespace fs = std::filesystem;
using services::SidecarRequest;

// Each request is one line, and sed cuts it by position: the id must come first, the method before
// the payload, and the payload last, since its pattern gives up only the closing brace. From
// {"id":"1","method":"echo","payload":[1]} it takes 1, echo and [1]. The raw string leaves \n and
// the octal escapes for the shell's printf to expand.
constexpr const char* kCompanion = R"SH(#!/bin/sh
while IFS= read -r line; do
  id=$(printf '%s' "$line" | sed 's/^{"id":"\([^"]*\)".*/\1/')
  method=$(printf '%s' "$line" | sed 's/.*"method":"\([^"]*\)".*/\1/')
  payload=$(printf '%s' "$line" | sed 's/.*"payload":\(.*\)}$/\1/')
  case "$method" in
    echo) printf '{"id":"%s","ok":true,"payload":%s}\n' "$id" "$payload" ;;
    split) printf '{"id":"%s",' "$id"; sleep 0.2; printf '"ok":false,"payload":null}\r\n  \n' ;;
    splitutf8) printf '{"id":"%s","ok":true,"payload":"\377 \303' "$id"; sleep 0.2; printf '\251"}\n' ;;
    junk) echo "not json"; printf '{"id":"%s","ok":true}\n' "$id"; printf '{"id":"%s","ok":true,"payload":"after junk"}\n' "$id" ;;
    stderr) echo "patient secret" >&2; printf '{"id":"%s","ok":true,"payload":2}\n' "$id" ;;
    sleep) sleep 3 ;;
    exit) exit 3 ;;
    big) head -c 17000000 /dev/zero | tr '\0' 'a' ;;
  esac
done
)SH";

// Each test gets a fresh directory with two permitted names in it: whisper, which runs, and llama,
// which lacks the execute bit.
class Sidecar : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.path() / "binaries");
    const fs::path program = dir_.path() / "binaries" / "whisper";
    // The temporary stream closes at the end of this statement, so the script is complete and no
    // longer open for writing before a test runs it.
    std::ofstream(program) << kCompanion;
    fs::permissions(program, fs::perms::owner_all);
    std::ofstream(dir_.path() / "binaries" / "llama") << "not executable";
  }
  // Declared before the manager, so the directory exists when the manager takes its path and is
  // removed only after the manager is destroyed.
  TempDir dir_;
  services::SidecarManager manager_{dir_.str()};
  const std::string name_ = "binaries/whisper";
};

// Folds both outcomes into one string, so a single comparison checks either. Payloads come back as
// JSON text: a string keeps its quotes, the number 2 reads 2.
std::string text_of(const tolvarek_desktop::domain::Result<services::SidecarResponse, services::SidecarError>& r) {
  return r.ok() ? r.value().payload.dump() : r.error().text();
}

// The first three names fail on the name itself, even /bin/sh, which is a real program; llama
// passes that check and fails on the file.
TEST_F(Sidecar, OnlyAllowedExecutableNamesStart) {
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"binaries/other", "sidecar protocol error: unknown companion `binaries/other`"},
      {"../binaries/whisper", "sidecar protocol error: unknown companion `../binaries/whisper`"},
      {"/bin/sh", "sidecar protocol error: unknown companion `/bin/sh`"},
      {"binaries/llama", "sidecar protocol error: companion `binaries/llama` is not an executable file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = manager_.start(c.name);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), c.text);
  }
  // A link that leads out of the directory is refused too.
  fs::remove(dir_.path() / "binaries" / "llama");
  // The link's target is executable, so only its location can cause the refusal.
  fs::create_symlink("/bin/sh", dir_.path() / "binaries" / "llama");
  EXPECT_EQ(manager_.start("binaries/llama").error().text(),
            "sidecar protocol error: companion `binaries/llama` is outside the program directory");
  EXPECT_EQ(manager_.status("binaries/llama"), services::SidecarStatus::Stopped);
}

TEST_F(Sidecar, RequestsAreAnsweredByIdThroughSplitAndMangledLines) {
  ASSERT_TRUE(manager_.start(name_).ok());
  EXPECT_EQ(manager_.start(name_).error().text(), "sidecar already running");
  EXPECT_EQ(manager_.status(name_), services::SidecarStatus::Running);

  // The keys go out as b, a and come back as a, b because nlohmann::json keeps object keys sorted.
  EXPECT_EQ(text_of(manager_.send_request(name_, {"1", "echo", {{"b", 2}, {"a", "é"}}}, 5000)), R"({"a":"é","b":2})");
  // The reply comes in two writes 0.2 s apart, ends in \r\n and is followed by a blank line. Its
  // "ok":false is still an answer: the Result succeeds and the flag is inside the value.
  auto split = manager_.send_request(name_, {"2", "split", nullptr}, 5000);
  ASSERT_TRUE(split.ok()) << split.error().text();
  EXPECT_FALSE(split.value().ok);
  EXPECT_TRUE(split.value().payload.is_null());
  // A character cut between two reads arrives whole; a byte that is not UTF-8 becomes U+FFFD.
  EXPECT_EQ(text_of(manager_.send_request(name_, {"2u", "splitutf8", nullptr}, 5000)), "\"\uFFFD é\"");
  // Two lines are passed over before the answer: one that is not JSON, and one with the right id
  // but no payload.
  EXPECT_EQ(text_of(manager_.send_request(name_, {"3", "junk", nullptr}, 5000)), R"("after junk")");

  LogCapture logs;
  EXPECT_EQ(text_of(manager_.send_request(name_, {"4", "stderr", nullptr}, 5000)), "2");
  // The companion's stderr is read on a thread of its own: wait for its line, with a generous bound.
  const auto logged_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (logs.with_message("sidecar stderr").empty() && std::chrono::steady_clock::now() < logged_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto stderr_logs = logs.with_message("sidecar stderr");
  ASSERT_EQ(stderr_logs.size(), 1U);
  // "patient secret" is 14 bytes and echo adds a newline, hence 15. Comparing the whole object
  // also shows that the text itself is not among the fields.
  EXPECT_EQ(stderr_logs[0].fields_object(), nlohmann::json({{"bytes", 15}}));

  EXPECT_EQ(text_of(manager_.send_request(name_, {"5", "sleep", nullptr}, 100)), "sidecar response timeout");
  EXPECT_EQ(text_of(manager_.send_request(name_, {"6", "echo", 1}, 600001)),
            "sidecar protocol error: timeoutMs must be at most 600000");
  // The timed-out request left the companion on record, so this first stop succeeds and only the
  // second finds nothing running.
  EXPECT_TRUE(manager_.stop(name_).ok());
  EXPECT_EQ(manager_.stop(name_).error().text(), "sidecar not running");
  EXPECT_EQ(text_of(manager_.send_request(name_, {"7", "echo", 1}, 100)), "sidecar not running");
}

TEST_F(Sidecar, AnExitingOrFloodingCompanionGoesOffRecordAndItsWaitersFailAtOnce) {
  // Both rounds use the same name, so the second start also shows that the first companion went
  // off record.
  for (const char* method : {"exit", "big"}) {
    SCOPED_TRACE(method);
    ASSERT_TRUE(manager_.start(name_).ok());
    const auto start = std::chrono::steady_clock::now();
    // "exit" ends the script without a reply; "big" writes 17,000,000 bytes with no newline, so no
    // line is ever complete.
    auto r = manager_.send_request(name_, {"x", method, nullptr}, 20000);
    EXPECT_EQ(text_of(r), "sidecar protocol error: response channel closed");
    // Well under the 20 s timeout, so the failure came from the closed channel and not from
    // waiting it out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The waiter may fail slightly before the status changes, so poll; starting again too early
    // would be refused as already running.
    while (manager_.status(name_) == services::SidecarStatus::Running && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(manager_.status(name_), services::SidecarStatus::Stopped);
  }
}

TEST(SidecarWire, RequestLinesAndResponseLines) {
  EXPECT_EQ(services::SidecarManager::request_line({"ping", "ping", nlohmann::json::object()}),
            "{\"id\":\"ping\",\"method\":\"ping\",\"payload\":{}}\n");
  // Four pieces: the first loses its \r, the empty one is dropped, "  x  " is trimmed to x, and
  // "rest" has no newline yet, so it stays in the buffer for the next read.
  std::string buffer = "{\"a\"\r\n\n  x  \nrest";
  EXPECT_EQ(services::SidecarManager::drain_lines(buffer), (std::vector<std::string>{"{\"a\"", "x"}));
  EXPECT_EQ(buffer, "rest");
  // Key order and extra keys do not matter and a null payload counts as present, but a missing
  // payload, a numeric id, a non-boolean ok or text after the object is refused.
  const struct {
    const char* line;
    bool ok;
  } cases[] = {
      {R"({"id":"1","ok":true,"payload":null})", true},
      {R"({"payload":[1],"ok":false,"id":"1","extra":0})", true},
      {R"({"id":"1","ok":true})", false},
      {R"({"id":1,"ok":true,"payload":1})", false},
      {R"({"id":"1","ok":"yes","payload":1})", false},
      {R"({"id":"1","ok":true,"payload":1} x)", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(services::SidecarManager::parse_response_line(c.line).ok(), c.ok);
  }
}

}  // namespace
}  // namespace tolvarek_test
