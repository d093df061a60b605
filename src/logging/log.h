#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvarek_desktop::logging {

enum class Level { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// Structured fields of one event, in the order they were given.
using Fields = std::vector<std::pair<std::string, nlohmann::json>>;

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
std::string_view level_name(Level level);

namespace detail {
// Least severe level that any directive of the installed filter lets through; above Error while
// nothing is installed. Lets `enabled` reject most events with one relaxed load.
extern std::atomic<int> g_min_enabled_level;
bool enabled_slow(Level level, std::string_view target);
}  // namespace detail

// True when the installed filter lets an event of `level` under `target` through. Cheap: callers
// test it before building any field, so a filtered-out event costs no formatting. False while no
// pipeline is installed: events before installation are not recorded.
inline bool enabled(Level level, std::string_view target) {
  if (static_cast<int>(level) < detail::g_min_enabled_level.load(std::memory_order_relaxed)) return false;
  return detail::enabled_slow(level, target);
}

// Records one event. Call through the TLOG_* macros so the fields are only built when enabled.
// Never fails and never blocks on the disk. A field named like a key of the line ("message",
// "timestamp", "level", "fields", "target") or like an earlier field is recorded as
// "<name>_field" (then "<name>_field_2", ...), so no line carries a key twice.
void emit(Level level, std::string_view target, std::string_view message, Fields fields = {});

// Waits until every line queued so far has reached the log file (tests, orderly shutdown).
void flush();

}  // namespace tolvarek_desktop::logging

#define TLOG_EVENT(level, target, message, ...)                                            \
  do {                                                                                     \
    if (::tolvarek_desktop::logging::enabled((level), (target)))                           \
      ::tolvarek_desktop::logging::emit((level), (target), (message),                      \
                                        ::tolvarek_desktop::logging::Fields{__VA_ARGS__}); \
  } while (0)

#define TLOG_TRACE(target, message, ...) \
  TLOG_EVENT(::tolvarek_desktop::logging::Level::Trace, target, message, __VA_ARGS__)
#define TLOG_DEBUG(target, message, ...) \
  TLOG_EVENT(::tolvarek_desktop::logging::Level::Debug, target, message, __VA_ARGS__)
#define TLOG_INFO(target, message, ...) \
  TLOG_EVENT(::tolvarek_desktop::logging::Level::Info, target, message, __VA_ARGS__)
#define TLOG_WARN(target, message, ...) \
  TLOG_EVENT(::tolvarek_desktop::logging::Level::Warn, target, message, __VA_ARGS__)
#define TLOG_ERROR(target, message, ...) \
  TLOG_EVENT(::tolvarek_desktop::logging::Level::Error, target, message, __VA_ARGS__)
