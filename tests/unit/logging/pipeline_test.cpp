/*
 * Sends log events through an installed pipeline and checks its outputs: JSON lines in a daily
 * file, text on a console stream and records in a capturing layer. The fixture wires these behind
 * one filter; a test installs, logs, and reads the file only after a flush, because a separate
 * thread writes it. Other tests drive the file writer directly with fixed dates, or check the
 * colour setting and the state without a pipeline. The pipeline belongs to the whole process, so
 * it is removed after each fixture test, before the outputs behind it are closed.
 */
#include "logging/pipeline.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "log_test_support.h"
#include "test_env.h"

namespace tolvarek_desktop::logging {
namespace {

namespace fs = std::filesystem;
using ordered = nlohmann::ordered_json;

std::vector<std::string> read_lines(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Flushes what is still buffered and rewinds, so it returns everything written since the stream
// was opened, not just the latest line.
std::string read_stream(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  return out;
}

std::string today() { return utc_date(std::chrono::system_clock::now()); }

class PipelineTest : public ::testing::Test {
 protected:
  // Call it before logging anything. The filter text must be valid, because the parse result is
  // dereferenced unchecked.
  void install(const char* filter, bool color = false) {
    writer_ = std::make_shared<FileWriter>(dir_.path());
    capture_ = std::make_shared<tolvarek_test::CaptureLayer>();
    // An unnamed temporary file stands in for the terminal, so the output can be read back; it
    // disappears when closed.
    console_ = std::tmpfile();
    PipelineOptions o;
    o.filter = *LevelFilter::parse(filter);
    o.console = console_;
    o.console_color = color;
    o.file_writer = writer_;
    o.extra_layers.push_back(capture_);
    // The options are moved away here, but the fixture keeps its own shared pointers to the writer
    // and the capture layer for later checks.
    pipeline_.emplace(std::move(o));
  }
  // The order matters: the pipeline goes first so that no event can reach the writer or the
  // console, then the writer stops, and the stream is closed last. The null checks cover a test
  // that ends before install has set them.
  void TearDown() override {
    pipeline_.reset();
    if (writer_) writer_->shutdown();
    if (console_) std::fclose(console_);
  }
  // Logging only queues a line for the writer thread, so without the flush the file could still be
  // missing or incomplete.
  std::vector<std::string> file_lines() {
    flush();
    return read_lines(dir_.path() / ("app.log." + today()));
  }

  tolvarek_test::TempDir dir_;
  std::shared_ptr<FileWriter> writer_;
  std::shared_ptr<tolvarek_test::CaptureLayer> capture_;
  std::FILE* console_ = nullptr;
  std::optional<tolvarek_test::ScopedPipeline> pipeline_;
};

// Colour is on for the console here, and the line in the file must still be free of escape codes.
TEST_F(PipelineTest, FileLineHasTheFourKeysInOrderAndTypedFields) {
  install("info", /*color=*/true);
  TLOG_INFO("tolvarek_desktop::commands::patient", "patient listed", {"count", 3}, {"name", "x\"y"}, {"ok", true},
            {"ratio", 0.5}, {"extra", nlohmann::json{{"a", 1}}}, {"neg", -7});
  const auto lines = file_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find('\x1b'), std::string::npos);
  // The ordered type keeps the keys as they stand in the text; the plain json type would sort them
  // and hide a wrong order.
  const ordered j = ordered::parse(lines[0]);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "level", "fields", "target"}));
  EXPECT_TRUE(std::regex_match(j["timestamp"].get<std::string>(),
                               std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z)")));
  EXPECT_EQ(j["level"], "INFO");
  EXPECT_EQ(j["target"], "tolvarek_desktop::commands::patient");
  std::vector<std::string> field_keys;
  for (auto& [k, v] : j["fields"].items()) field_keys.push_back(k);
  EXPECT_EQ(field_keys, (std::vector<std::string>{"message", "count", "name", "ok", "ratio", "extra", "neg"}));
  const auto& f = j["fields"];
  EXPECT_EQ(f["message"], "patient listed");
  EXPECT_EQ(f["count"], 3);
  EXPECT_EQ(f["name"], "x\"y");
  EXPECT_EQ(f["ok"], true);
  // Integers and booleans keep their JSON type, while a fraction and a nested object are written
  // as strings.
  EXPECT_EQ(f["ratio"], "0.5");
  EXPECT_EQ(f["extra"], "{\"a\":1}");
  EXPECT_EQ(f["neg"], -7);
}

// A JSON reader that refuses a key repeated in one object, as strict consumers of the log do.
ordered parse_refusing_repeated_keys(const std::string& line) {
  // One set of names for each object still open, so a name may appear again in a nested object but
  // not twice in the same one.
  std::vector<std::set<std::string>> open;
  return ordered::parse(line, [&](int, ordered::parse_event_t event, ordered& value) {
    if (event == ordered::parse_event_t::object_start) open.emplace_back();
    if (event == ordered::parse_event_t::object_end) open.pop_back();
    // insert reports false for a name already in the set. Throwing ends the parse, whereas the
    // plain parser would accept the line and keep a single value for the repeated key.
    if (event == ordered::parse_event_t::key && !open.back().insert(value.get<std::string>()).second)
      throw std::runtime_error("repeated key " + value.get<std::string>());
    // Returning true keeps each value, so a line without repeats parses as usual.
    return true;
  });
}

TEST_F(PipelineTest, AFieldNamedLikeAKeyOfTheLineIsRenamedAndNoKeyRepeats) {
  install("info");
  // A name that clashes gets `_field`, and if that is taken too, a number starting at 2. Three
  // fields called `n` become `n`, `n_field` and `n_field_2`; with `message_field` already given,
  // `message` becomes `message_field_2`.
  const struct {
    const char* what;
    Fields fields;
    std::vector<std::string> keys;  // of "fields", after "message"
  } cases[] = {
      {"the event's own message",
       {{"status", "loading"}, {"message", "Loading AI model..."}},
       {"status", "message_field"}},
      {"the line's other keys",
       {{"timestamp", 1}, {"level", 2}, {"fields", 3}, {"target", 4}},
       {"timestamp_field", "level_field", "fields_field", "target_field"}},
      {"one field twice", {{"n", 1}, {"n", 2}, {"n", 3}}, {"n", "n_field", "n_field_2"}},
      {"a renamed key already taken",
       {{"message_field", "given"}, {"message", "renamed"}},
       {"message_field", "message_field_2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    emit(Level::Info, "telemetry", "status_update", c.fields);
    // The cases share one file and one capture layer, so the last line and the last record are the
    // ones that belong to this case.
    const auto lines = file_lines();
    ASSERT_FALSE(lines.empty());
    ordered line;
    ASSERT_NO_THROW(line = parse_refusing_repeated_keys(lines.back())) << lines.back();
    std::vector<std::string> keys;
    std::vector<nlohmann::json> values;
    for (auto& [k, v] : line["fields"].items()) {
      keys.push_back(k);
      values.push_back(v);
    }
    // One more than the listed keys, for the event's own message, which comes first.
    ASSERT_EQ(keys.size(), c.keys.size() + 1);
    EXPECT_EQ(keys[0], "message");
    EXPECT_EQ(values[0], "status_update");
    EXPECT_EQ(std::vector<std::string>(keys.begin() + 1, keys.end()), c.keys);
    // Every value is kept, in its place.
    for (std::size_t i = 0; i < c.fields.size(); ++i) EXPECT_EQ(values[i + 1], c.fields[i].second) << i;
    // The other outputs see the same keys.
    const auto record = capture_->records().back();
    std::vector<std::string> captured;
    for (const auto& [k, v] : record.fields) captured.push_back(k);
    EXPECT_EQ(captured, c.keys);
  }
  // The console holds the output of all the cases; the text looked for is that of the first.
  const std::string console = read_stream(console_);
  EXPECT_NE(console.find("status_update status=\"loading\" message_field=\"Loading AI model...\""), std::string::npos)
      << console;
}

// Mode 0600 means that only the owner can read or write the file.
TEST_F(PipelineTest, FileIsNamedAfterTheUtcDayAndPrivate) {
  install("info");
  TLOG_WARN("telemetry", "hello");
  ASSERT_EQ(file_lines().size(), 1u);
  struct stat st {};
  ASSERT_EQ(::stat((dir_.path() / ("app.log." + today())).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// `\xff` is never valid in UTF-8 and `\xc3` is a lead byte with nothing after it; each becomes
// U+FFFD, the bytes EF BF BD. The valid control characters, quote, backslash and accented letter
// come back unchanged, and the newline is escaped, so the event still takes one line.
TEST_F(PipelineTest, InvalidUtf8StillGivesOneJsonLine) {
  install("info");
  TLOG_INFO("telemetry", "bad \xff bytes", {"k", std::string("\xc3")}, {"ctl", "a\n\t\x01\"\\é"});
  const auto lines = file_lines();
  ASSERT_EQ(lines.size(), 1u);
  const auto j = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(j["fields"]["message"], "bad \xEF\xBF\xBD bytes");
  EXPECT_EQ(j["fields"]["k"], "\xEF\xBF\xBD");
  EXPECT_EQ(j["fields"]["ctl"], "a\n\t\x01\"\\é");
}

TEST_F(PipelineTest, FilteredOutEventIsNeitherFormattedNorWritten) {
  install("info");
  int built = 0;
  // Counts how often the field's value is built. The macro asks the filter before evaluating its
  // arguments, so the count stays 0 through the two hidden events and reaches 1 with the shown
  // one.
  auto field = [&] {
    ++built;
    return nlohmann::json("expensive");
  };
  TLOG_DEBUG("telemetry", "hidden", {"v", field()});
  TLOG_TRACE("glib", "hidden", {"v", field()});
  EXPECT_EQ(built, 0);
  TLOG_INFO("telemetry", "shown", {"v", field()});
  EXPECT_EQ(built, 1);
  EXPECT_EQ(file_lines().size(), 1u);
  EXPECT_EQ(capture_->records().size(), 1u);
  EXPECT_EQ(read_stream(console_).find("hidden"), std::string::npos);
}

// The one filter governs the file, the console and the extra layer alike. Trace is finer than
// debug, so the second event is dropped and a single line is left.
TEST_F(PipelineTest, DebugFilterReachesEveryOutput) {
  install("debug");
  TLOG_DEBUG("telemetry", "detail", {"n", 1});
  TLOG_TRACE("telemetry", "finer");
  ASSERT_EQ(file_lines().size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(file_lines()[0])["level"], "DEBUG");
  EXPECT_NE(read_stream(console_).find("detail"), std::string::npos);
  ASSERT_EQ(capture_->records().size(), 1u);
  EXPECT_EQ(capture_->records()[0].level, Level::Debug);
}

// The whole line is fixed here: text values are quoted and numbers are not, and fields follow the
// message in the order given.
TEST_F(PipelineTest, ConsoleLineCarriesTimeLevelTargetMessageAndFields) {
  install("info", /*color=*/false);
  TLOG_WARN("telemetry", "failed to prune old log files", {"error", "denied"}, {"n", 2});
  const std::string out = read_stream(console_);
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  EXPECT_TRUE(std::regex_search(
      out,
      std::regex(
          R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z  WARN telemetry: failed to prune old log files error="denied" n=2\n$)")))
      << out;
}

TEST_F(PipelineTest, ConsoleIsColouredWhenAsked) {
  install("info", /*color=*/true);
  TLOG_INFO("telemetry", "hello");
  EXPECT_NE(read_stream(console_).find("\x1b["), std::string::npos);
}

// Any non-empty value turns colours off, even `0`; an empty one counts as unset.
TEST(ConsoleColors, FollowNoColor) {
  struct Case {
    std::optional<std::string> value;
    bool colors;
  };
  for (const Case& c : {Case{std::nullopt, true}, Case{"", true}, Case{"1", false}, Case{"0", false}}) {
    tolvarek_test::ScopedEnv env;
    if (c.value) env.set("NO_COLOR", *c.value);
    else env.unset("NO_COLOR");
    EXPECT_EQ(console_colors_from_env(), c.colors) << c.value.value_or("<unset>");
  }
}

TEST(LoggingUninstalled, RecordsNothing) {
  // Clears whatever pipeline may be installed in the process, so the result does not depend on
  // which tests ran before.
  uninstall_pipeline_for_tests();
  EXPECT_FALSE(enabled(Level::Error, "telemetry"));
  emit(Level::Error, "telemetry", "lost");  // must simply do nothing
}

// Preparation runs before logging works, so its results are kept in a struct and logged
// afterwards. The same struct is changed and logged three times, and the captured events add up.
TEST_F(PipelineTest, OutcomesOfPreparationAreLogged) {
  install("info");
  LoggingPreparation prep;
  prep.log_dir = "/somewhere/logs";
  log_preparation_outcomes(prep);  // nothing deleted, nothing failed
  EXPECT_TRUE(capture_->records().empty());

  prep.prune.deleted = 3;
  log_preparation_outcomes(prep);
  auto pruned = capture_->with_message("pruned old log files");
  ASSERT_EQ(pruned.size(), 1u);
  EXPECT_EQ(pruned[0].level, Level::Info);
  EXPECT_EQ(pruned[0].target, "telemetry");
  EXPECT_EQ(pruned[0].fields, (Fields{{"deleted", 3}, {"path", "/somewhere/logs"}}));

  prep.create_error = "Permission denied";
  // The deleted count goes back to 0 along with the error, so this call logs the two failures and
  // no second `pruned old log files` event.
  prep.prune = PruneOutcome{0, "Not a directory"};
  log_preparation_outcomes(prep);
  auto created = capture_->with_message("failed to create log dir, using stderr only");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].level, Level::Warn);
  EXPECT_EQ(created[0].fields, (Fields{{"error", "Permission denied"}, {"path", "/somewhere/logs"}}));
  auto prune_failed = capture_->with_message("failed to prune old log files");
  ASSERT_EQ(prune_failed.size(), 1u);
  EXPECT_EQ(prune_failed[0].fields, (Fields{{"error", "Not a directory"}, {"path", "/somewhere/logs"}}));
  const auto lines = file_lines();
  // None from the first call, one from the second and two from the third.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(nlohmann::json::parse(lines[0])["fields"]["deleted"], 3);
}

TEST(FileWriter, NewUtcDateStartsANewFileAndRestartsAppend) {
  tolvarek_test::TempDir dir;
  {
    FileWriter w(dir.path());
    // The date passed in picks the file, so a change of day can be tested without waiting for
    // midnight.
    w.push("2025-03-07", "{\"a\":1}");
    w.push("2025-03-08", "{\"b\":2}");
    w.flush();
  }
  {
    // A second writer on the same directory acts as a restart: `c` must land after `b` in the
    // existing file instead of replacing it.
    FileWriter w(dir.path());
    w.push("2025-03-08", "{\"c\":3}");
  }  // destruction writes what is queued
  EXPECT_EQ(read_lines(dir.path() / "app.log.2025-03-07"), (std::vector<std::string>{"{\"a\":1}"}));
  EXPECT_EQ(read_lines(dir.path() / "app.log.2025-03-08"), (std::vector<std::string>{"{\"b\":2}", "{\"c\":3}"}));
}

// The mode given when opening a file takes effect only if the file is created, so one that already
// exists with 0644 has to be narrowed separately.
TEST(FileWriter, ExistingFileIsNarrowedToOwnerOnly) {
  tolvarek_test::TempDir dir;
  const fs::path p = dir.path() / "app.log.2025-03-07";
  std::ofstream(p) << "{}\n";
  ::chmod(p.c_str(), 0644);
  FileWriter w(dir.path());
  w.push("2025-03-07", "{}");
  w.flush();
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The day's file is a FIFO with no reader, so the writer thread is stuck opening it: pushes must
// still return at once, the overflow is dropped and counted, and the count reaches the file.
TEST(FileWriter, FullQueueDropsWithoutBlockingAndRecordsTheLoss) {
  tolvarek_test::TempDir dir;
  const fs::path fifo = dir.path() / "app.log.2025-03-07";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  FileWriter w(dir.path(), /*capacity=*/4);
  int accepted = 0;
  const int total = 50;
  // Pushes far more than the capacity of 4, counting the lines the writer took.
  for (int i = 0; i < total; ++i) accepted += w.push("2025-03-07", "{\"i\":" + std::to_string(i) + "}") ? 1 : 0;
  EXPECT_LE(accepted, 8);  // the queue plus the batch the writer may already hold
  // A line is either accepted or counted as dropped: with 8 accepted, the count must be 42.
  EXPECT_EQ(w.dropped(), static_cast<std::uint64_t>(total - accepted));

  // Opening the read end releases the writer thread, so it has to come before the flush, which
  // would otherwise wait for a thread that is stuck. O_NONBLOCK lets this open return even if no
  // writer is there yet.
  const int rd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(rd, 0);
  w.flush();
  std::string data;
  char buf[4096];
  // Ends at 0 once the writing side is closed, or at -1 when the pipe is empty but still open. The
  // flush has already put the few short lines into the pipe.
  for (ssize_t n; (n = ::read(rd, buf, sizeof buf)) > 0;) data.append(buf, static_cast<size_t>(n));
  ::close(rd);
  std::istringstream in(data);
  int lines = 0;
  std::optional<nlohmann::json> drop_line;
  for (std::string l; std::getline(in, l);) {
    auto j = nlohmann::json::parse(l);
    // The pushed lines look like `{"i":0}`, so only the writer's own record of the loss has
    // `fields`.
    if (j.contains("fields")) drop_line = j;
    else ++lines;
  }
  EXPECT_EQ(lines, accepted);
  ASSERT_TRUE(drop_line.has_value()) << data;
  EXPECT_EQ((*drop_line)["fields"]["message"], "log lines dropped");
  EXPECT_EQ((*drop_line)["fields"]["dropped"], total - accepted);
  EXPECT_EQ((*drop_line)["level"], "WARN");
}

}  // namespace
}  // namespace tolvarek_desktop::logging
