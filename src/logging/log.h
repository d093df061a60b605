#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvarek_desktop::logging {

enum class Level { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// Structured fields of one event, in the order they were given.
using Fields = std::vector<std::pair<std::string, nlohmann::json>>;

// True when the installed filter lets an event of `level` under `target` through. Cheap: callers
// test it before building any field, so a filtered-out event costs no formatting.
bool enabled(Level level, std::string_view target);

// Records one event. Call through the TLOG_* macros so the fields are only built when enabled.
void emit(Level level, std::string_view target, std::string_view message, Fields fields = {});

}  // namespace tolvarek_desktop::logging

#define TLOG_EVENT(level, target, message, ...)                                              \
  do {                                                                                       \
    if (::tolvarek_desktop::logging::enabled((level), (target)))                             \
      ::tolvarek_desktop::logging::emit((level), (target), (message),                        \
                                        ::tolvarek_desktop::logging::Fields{__VA_ARGS__});   \
  } while (0)

#define TLOG_TRACE(target, message, ...) TLOG_EVENT(::tolvarek_desktop::logging::Level::Trace, target, message, __VA_ARGS__)
#define TLOG_DEBUG(target, message, ...) TLOG_EVENT(::tolvarek_desktop::logging::Level::Debug, target, message, __VA_ARGS__)
#define TLOG_INFO(target, message, ...) TLOG_EVENT(::tolvarek_desktop::logging::Level::Info, target, message, __VA_ARGS__)
#define TLOG_WARN(target, message, ...) TLOG_EVENT(::tolvarek_desktop::logging::Level::Warn, target, message, __VA_ARGS__)
#define TLOG_ERROR(target, message, ...) TLOG_EVENT(::tolvarek_desktop::logging::Level::Error, target, message, __VA_ARGS__)
