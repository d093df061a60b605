// The process-wide logging pipeline: filter, console layer, file layer and any layer on top.
#include "logging/log.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "logging/pipeline.h"
#include "types/string_literal.h"

namespace tolvarek_desktop::logging {

namespace detail {
// Starts above every level, so nothing counts as enabled until swap_pipeline stores the level of
// an installed filter.
std::atomic<int> g_min_enabled_level{static_cast<int>(Level::Error) + 1};
}

namespace {

using Json = nlohmann::json;

// Compact output stays on one line. Invalid UTF-8 is replaced instead of making dump throw.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Texts, integers and booleans keep their JSON type; every other value is written as its text.
void append_field_value(std::string& out, const Json& v) {
  // Fractions, null, arrays and objects end up as quoted text: 1.5 is written as "1.5".
  if (v.is_string()) tolvarek_types::append_string_literal(out, v.get_ref<const std::string&>());
  else if (v.is_boolean()) out += v.get<bool>() ? "true" : "false";
  else if (v.is_number_integer() || v.is_number_unsigned()) out += dump(v);
  else tolvarek_types::append_string_literal(out, dump(v));
}

// Strings keep their JSON quotes and escapes, so a line break inside a value does not split the
// console line.
std::string field_value_console(const Json& v) { return dump(v); }

// The keys a file line holds besides its fields: a field of that name would make a line with
// one key twice ("message") or one that readers take for the line's own.
constexpr std::array<std::string_view, 5> kLineKeys{"message", "timestamp", "level", "fields", "target"};

bool is_line_key(std::string_view key) { return std::find(kLineKeys.begin(), kLineKeys.end(), key) != kLineKeys.end(); }

// Only fields before `end` are compared; their names are already final when rename_clashing_fields
// asks.
bool taken_before(const Fields& fields, std::size_t end, std::string_view key) {
  if (is_line_key(key)) return true;
  for (std::size_t i = 0; i < end; ++i)
    if (fields[i].first == key) return true;
  return false;
}

// A field named like a key of the line, or like an earlier field, keeps its value under
// "<name>_field" ("<name>_field_2", ... when that is taken too): every key of a line is unique
// and no value hides another.
void rename_clashing_fields(Fields& fields) {
  // Fields "message", "a", "a", "a" become "message_field", "a", "a_field", "a_field_2". Going
  // front to back lets the first holder of a name keep it unless the line itself uses that name.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!taken_before(fields, i, fields[i].first)) continue;
    const std::string base = fields[i].first + "_field";
    std::string key = base;
    for (int n = 2; taken_before(fields, i, key); ++n) key = base + "_" + std::to_string(n);
    fields[i].first = std::move(key);
  }
}

// Formatting happens outside the lock; the write and the flush happen inside it, so lines from
// several threads do not mix. The stream is borrowed and never closed here.
class ConsoleLayer final : public Layer {
 public:
  ConsoleLayer(std::FILE* out, bool color) : out_(out), color_(color) {}
  void on_event(const Event& e) override {
    std::string line = format_console_line(e, color_);
    line.push_back('\n');
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
  }

 private:
  std::FILE* out_;
  bool color_;
  std::mutex mutex_;
};

// Hands each formatted line to the writer's queue without touching the disk. The result of push is
// ignored because the writer counts and reports dropped lines itself.
class FileLayer final : public Layer {
 public:
  explicit FileLayer(std::shared_ptr<FileWriter> w) : writer_(std::move(w)) {}
  void on_event(const Event& e) override {
    std::string line = format_file_line(e);
    // The opening {"timestamp":" is 14 characters long, so the date begins at index 14. Taking it
    // from the line rather than from the clock keeps the file name and the timestamp on the same
    // day around midnight.
    std::string date = line.substr(14, 10);  // {"timestamp":"YYYY-MM-DD...
    writer_->push(std::move(date), std::move(line));
  }
  const std::shared_ptr<FileWriter>& writer() const { return writer_; }

 private:
  std::shared_ptr<FileWriter> writer_;
};

// Filled completely before it is published, then read by logging threads without a lock, so it
// must not change afterwards. `writer` is the one the file layer uses, kept here so that flush can
// reach it.
struct Pipeline {
  LevelFilter filter;
  std::vector<std::shared_ptr<Layer>> layers;
  std::shared_ptr<FileWriter> writer;
};

std::atomic<Pipeline*> g_pipeline{nullptr};

// Replaced pipelines may still be in use by a thread that loaded the pointer a moment ago, so they
// are kept until the process ends. Only tests replace the pipeline.
std::mutex g_retired_mutex;
std::vector<std::unique_ptr<Pipeline>> g_retired;

void swap_pipeline(std::unique_ptr<Pipeline> next) {
  std::lock_guard lock(g_retired_mutex);
  // Must be read before next.release() gives up the pointer. Without a pipeline the level goes
  // back to off.
  const int min_level = next ? next->filter.min_enabled_level() : static_cast<int>(Level::Error) + 1;
  // The release half pairs with the acquire loads in emit and enabled_slow: a thread that sees the
  // new pointer also sees the filled pipeline.
  Pipeline* old = g_pipeline.exchange(next.release(), std::memory_order_acq_rel);
  detail::g_min_enabled_level.store(min_level, std::memory_order_relaxed);
  if (old) g_retired.emplace_back(old);
}

// ANSI color sequences; format_console_line must send the reset after the level name.
const char* level_color(Level l) {
  switch (l) {
    case Level::Error: return "\x1b[31m";
    case Level::Warn: return "\x1b[33m";
    case Level::Info: return "\x1b[32m";
    case Level::Debug: return "\x1b[34m";
    case Level::Trace: return "\x1b[35m";
  }
  return "";
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

std::string rfc3339_utc(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // The division rounds toward zero, so times before 1970 need a correction: -1 microsecond gives
  // second 0 and fraction -1, which becomes second -1 and fraction 999999, that is 23:59:59.999999
  // on the day before.
  const auto us = duration_cast<microseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(us / 1000000);
  long frac = static_cast<long>(us % 1000000);
  if (frac < 0) {
    frac += 1000000;
    --secs;
  }
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  // Zero-padded fields keep the date in the first ten characters, which utc_date and FileLayer cut
  // out by position.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
  return buf;
}

std::string utc_date(std::chrono::system_clock::time_point t) { return rfc3339_utc(t).substr(0, 10); }

// The timestamp must stay the first key, because FileLayer finds the date at a fixed offset. Field
// names are written as they come; their uniqueness relies on emit having renamed clashes.
std::string format_file_line(const Event& e) {
  std::string s;
  s.reserve(128 + e.message.size());
  s += "{\"timestamp\":\"";
  s += rfc3339_utc(e.time);
  s += "\",\"level\":\"";
  s += level_name(e.level);
  s += "\",\"fields\":{\"message\":";
  tolvarek_types::append_string_literal(s, e.message);
  for (const auto& [k, v] : e.fields) {
    s += ',';
    tolvarek_types::append_string_literal(s, k);
    s += ':';
    append_field_value(s, v);
  }
  s += "},\"target\":";
  tolvarek_types::append_string_literal(s, e.target);
  s += '}';
  return s;
}

std::string format_console_line(const Event& e, bool color) {
  std::string s = rfc3339_utc(e.time);
  s += ' ';
  std::string lvl(level_name(e.level));
  // Pads on the left to the width of "ERROR", so "INFO" becomes " INFO" and the targets line up.
  if (lvl.size() < 5) lvl.insert(0, 5 - lvl.size(), ' ');
  if (color) s += level_color(e.level);
  s += lvl;
  if (color) s += "\x1b[0m";
  s += ' ';
  if (color) s += "\x1b[2m";
  s += e.target;
  s += ':';
  if (color) s += "\x1b[0m";
  s += ' ';
  s += e.message;
  for (const auto& [k, v] : e.fields) {
    s += ' ';
    if (color) s += "\x1b[3m";
    s += k;
    if (color) s += "\x1b[0m";
    s += '=';
    s += field_value_console(v);
  }
  return s;
}

// Any non-empty NO_COLOR turns colors off, even "0"; an empty one counts as unset.
bool console_colors_from_env() {
  const char* v = std::getenv("NO_COLOR");
  return v == nullptr || v[0] == '\0';
}

namespace detail {
bool enabled_slow(Level level, std::string_view target) {
  const Pipeline* p = g_pipeline.load(std::memory_order_acquire);
  return p && p->filter.allows(level, target);
}
}  // namespace detail

// Runs every layer in order on the calling thread. The filter is asked here too, so a direct call
// is filtered as well. The fields are taken by value, so renaming leaves the caller's own copy
// alone, and all layers get the same names and the same time.
void emit(Level level, std::string_view target, std::string_view message, Fields fields) {
  const Pipeline* p = g_pipeline.load(std::memory_order_acquire);
  if (!p || !p->filter.allows(level, target)) return;
  rename_clashing_fields(fields);
  const Event event{level, target, message, fields, std::chrono::system_clock::now()};
  for (const auto& layer : p->layers) {
    try {
      layer->on_event(event);
    } catch (...) {
      // An output's failure never reaches the code that logged.
    }
  }
}

// Only the file writer has a queue to wait for here; the console layer flushes after every line.
void flush() {
  const Pipeline* p = g_pipeline.load(std::memory_order_acquire);
  if (p && p->writer) p->writer->flush();
}

// Layers run in the order they are added: console, file, then the extra ones, skipping null
// entries. Publishing comes last, so no thread sees a half-built pipeline.
void install_pipeline(PipelineOptions options) {
  auto p = std::make_unique<Pipeline>();
  p->filter = std::move(options.filter);
  if (options.console) p->layers.push_back(std::make_shared<ConsoleLayer>(options.console, options.console_color));
  if (options.file_writer) {
    // Copied before the next line moves the pointer away.
    p->writer = options.file_writer;
    p->layers.push_back(std::make_shared<FileLayer>(std::move(options.file_writer)));
  }
  for (auto& l : options.extra_layers)
    if (l) p->layers.push_back(std::move(l));
  swap_pipeline(std::move(p));
}

void uninstall_pipeline_for_tests() { swap_pipeline(nullptr); }

bool pipeline_installed() { return g_pipeline.load(std::memory_order_acquire) != nullptr; }

// Gathers what a pipeline needs without installing it. Failures are stored rather than logged,
// since emit discards events while no pipeline is installed.
LoggingPreparation prepare_logging() {
  LoggingPreparation prep;
  prep.log_dir = resolve_log_dir();
  prep.create_error = create_log_dir(prep.log_dir);
  prep.prune = prune_old_log_files(prep.log_dir, 14);
  // Without a directory the writer stays null, and install_pipeline adds a file layer only for a
  // non-null writer.
  if (!prep.create_error) prep.writer = std::make_shared<FileWriter>(prep.log_dir);
  prep.filter = LevelFilter::from_env();
  return prep;
}

// Call it after install_pipeline, or the stored outcomes are discarded. A prune that succeeded but
// deleted nothing is not logged.
void log_preparation_outcomes(const LoggingPreparation& prep) {
  const std::string path = prep.log_dir.string();
  if (prep.create_error)
    TLOG_WARN("telemetry", "failed to create log dir, using stderr only", {"error", *prep.create_error},
              {"path", path});
  if (prep.prune.error)
    TLOG_WARN("telemetry", "failed to prune old log files", {"error", *prep.prune.error}, {"path", path});
  else if (prep.prune.deleted > 0)
    TLOG_INFO("telemetry", "pruned old log files", {"deleted", prep.prune.deleted}, {"path", path});
}

}  // namespace tolvarek_desktop::logging
