#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

#include "commands/command_catalog.h"
#include "commands/error.h"
#include "runtime/app_handle.h"
#include "types/json_reader.h"

namespace tolvarek_desktop {
namespace app {
struct AppState;
}
using app::AppState;
}  // namespace tolvarek_desktop

namespace tolvarek_desktop::commands {

// The one answer of a call: a JSON value on success, or the error value the page's promise
// rejects with (a one-member object for a CommandError, a string for a text failure).
// The value keeps its members in the order they were written, so records reach the page with
// their fields in declaration order.
struct CommandReply {
  bool ok = true;
  nlohmann::ordered_json value;

  static CommandReply success(nlohmann::ordered_json v) { return {true, std::move(v)}; }
  // Any value the JSON library can hold, a plain (key-sorted) nlohmann::json included.
  template <typename T>
  static CommandReply success(T&& v) {
    return {true, nlohmann::ordered_json(std::forward<T>(v))};
  }
  static CommandReply failure(const CommandError& e) { return {false, tolvarek_types::to_json(e.record())}; }
  static CommandReply failure_text(std::string text) { return {false, nlohmann::ordered_json(std::move(text))}; }
};

// A JSON argument that cannot be read; the dispatcher answers
// "invalid args `{key}` for command `{command}`: {reason}".
class ArgumentError : public std::runtime_error {
 public:
  ArgumentError(std::string key, std::string reason) : std::runtime_error(reason), key_(std::move(key)) {}
  const std::string& key() const { return key_; }

 private:
  std::string key_;
};

// The reply to an ArgumentError, for commands and plug-ins alike.
CommandReply invalid_args_reply(std::string_view command, const ArgumentError& e);

// A handler read a key its catalog row does not list: a fault of the handler or of the row, raised
// by debug builds (tests included) so the row stays the list of what the handler reads.
class UnlistedArgument : public std::logic_error {
 public:
  UnlistedArgument(std::string_view command, std::string_view key);
};

// Reads a command's JSON parameters by their camelCase keys. Unknown members are ignored.
// In a debug build a command of the catalog may read only the keys of its row (UnlistedArgument
// otherwise); the names outside the catalog (plug-ins, tests) read any key.
class CommandArgs {
 public:
  CommandArgs(std::string_view command, const nlohmann::json& args, bool bytes_payload = false);

  template <typename T>
  T required(std::string_view key) const {
    check_listed(key);
    const nlohmann::json* v = lookup(key);
    if (!v) throw ArgumentError(std::string(key), missing_reason(key));
    return read<T>(key, *v);
  }

  // Absent member and JSON null both read as absent. A bytes payload has no value to give.
  template <typename T>
  std::optional<T> optional(std::string_view key) const {
    check_listed(key);
    if (bytes_payload_) throw ArgumentError(std::string(key), missing_reason(key));
    const nlohmann::json* v = lookup(key);
    if (!v || v->is_null()) return std::nullopt;
    return read<T>(key, *v);
  }

  std::string_view command() const { return command_; }
  const nlohmann::json& raw() const { return args_; }

 private:
  void check_listed(std::string_view key) const;
  const nlohmann::json* lookup(std::string_view key) const;
  std::string missing_reason(std::string_view key) const;

  template <typename T>
  T read(std::string_view key, const nlohmann::json& v) const {
    try {
      return tolvarek_types::json::read<T>(v);
    } catch (const tolvarek_types::json::ReadError& e) {
      throw ArgumentError(std::string(key), e.what());
    }
  }

  std::string_view command_;
  const nlohmann::json& args_;
  bool bytes_payload_;
  const CommandSpec* spec_ = nullptr;  // the row the reads are checked against, in a debug build
};

// What a handler receives besides its arguments.
struct CommandContext {
  AppState& state;
  runtime::AppHandle& app;
  const CommandArgs& args;
  // The id the dispatcher logs the call under; a handler's own lines carry it too (request_log).
  std::string_view request_id = {};
};

using Handler = std::function<CommandReply(CommandContext&)>;

// Command name -> handler, for the names of the catalog that have a handler.
class CommandRegistry {
 public:
  // `name` must be an asynchronous command of the catalog (std::invalid_argument otherwise);
  // registering twice replaces the handler.
  void add(std::string_view name, Handler handler);
  const Handler* find(std::string_view name) const;
  std::size_t size() const { return handlers_.size(); }
  std::vector<std::string> names() const;

 private:
  std::unordered_map<std::string, Handler> handlers_;
};

// Every handler of the application (built in commands/register_commands.cpp).
CommandRegistry build_command_registry();

// Routes one call to its handler on the command pool. Answers exactly once, and logs every call
// once, under the target "command": "command answered" with the command's name, a fresh request
// id, the time it took, its outcome and, for a failure, the kind of its error (never its text,
// which may quote what was typed), at the level of the command's catalog row (a failure at least
// at warning level).
class Dispatcher {
 public:
  using Answer = std::function<void(CommandReply)>;
  using StateProvider = std::function<std::shared_ptr<AppState>()>;

  Dispatcher(CommandRegistry registry, StateProvider state, runtime::AppHandle& app);

  // Returns false (and does nothing) when the name is not a registered command; the caller then
  // answers "Command {} not found". Otherwise the call is answered through `answer`, now (the two
  // synchronous commands) or later from a pool thread.
  bool dispatch(const std::string& name, nlohmann::json args, Answer answer, bool bytes_payload = false);

  // Runs the handler on the calling thread (used by the pool task and by tests).
  CommandReply run(const std::string& name, const nlohmann::json& args, bool bytes_payload = false);

  static std::string not_found_text(std::string_view name);
  // The answer when the command pool's queue is full: the caller hears at once, never waits.
  static std::string busy_text(std::string_view name);
  const CommandRegistry& registry() const { return registry_; }

 private:
  CommandReply run_handler(const Handler& handler, const std::string& name, const nlohmann::json& args,
                           bool bytes_payload, std::string_view request_id);

  CommandRegistry registry_;
  StateProvider state_;
  runtime::AppHandle& app_;
};

}  // namespace tolvarek_desktop::commands
