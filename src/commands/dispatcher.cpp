#include "commands/dispatcher.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "app/app_state.h"
#include "crypto/uuid.h"
#include "logging/log.h"
#include "runtime/thread_pool.h"
#include "types/string_literal.h"

namespace tolvarek_desktop::commands {

UnlistedArgument::UnlistedArgument(std::string_view command, std::string_view key)
    : std::logic_error("command " + std::string(command) + " read the argument `" + std::string(key) +
                       "` which its catalog row does not list") {}

CommandArgs::CommandArgs(std::string_view command, const nlohmann::json& args, bool bytes_payload)
    : command_(command), args_(args), bytes_payload_(bytes_payload) {
#ifdef TOLVAREK_DEBUG_BUILD
  spec_ = find_command_spec(command);
#endif
}

void CommandArgs::check_listed(std::string_view key) const {
  if (!spec_) return;
  for (const auto listed : spec_->args)
    if (listed == key) return;
  throw UnlistedArgument(command_, key);
}

const nlohmann::json* CommandArgs::lookup(std::string_view key) const {
  // A bytes payload has no members; a non-object has none either and reads as "missing".
  if (bytes_payload_ || !args_.is_object()) return nullptr;
  auto it = args_.find(std::string(key));
  return it == args_.end() ? nullptr : &*it;
}

std::string CommandArgs::missing_reason(std::string_view key) const {
  if (bytes_payload_) {
    return "command " + std::string(command_) + " expected a value for key " + std::string(key) +
           " but the IPC call used a bytes payload";
  }
  return "command " + std::string(command_) + " missing required key " + std::string(key);
}

namespace {
// A failure the dispatcher answers itself, in the failure form of the command's row.
CommandReply failure_in_row_form(std::string_view name, std::string text) {
  const CommandSpec* spec = find_command_spec(name);
  if (spec && spec->failure == FailureForm::Object) return CommandReply::failure(CommandError::internal_op(name, text));
  return CommandReply::failure_text(std::move(text));
}

constexpr const char* kCallTarget = "command";

// The dispatcher's one line for a call.
void log_answer(std::string_view name, const std::string& request_id, std::chrono::steady_clock::duration took,
                const CommandReply& reply) {
  const CommandSpec* spec = find_command_spec(name);
  logging::Level level = spec ? spec->level : logging::Level::Debug;
  if (!reply.ok) level = std::max(level, logging::Level::Warn);
  if (!logging::enabled(level, kCallTarget)) return;
  logging::Fields fields{{"command", std::string(name)},
                         {"request_id", request_id},
                         {"duration_ms", std::chrono::duration<double, std::milli>(took).count()},
                         {"outcome", reply.ok ? "succeeded" : "failed"}};
  // A CommandError is the one-member object {"<Kind>": "<message>"}.
  if (!reply.ok && reply.value.is_object() && reply.value.size() == 1) {
    fields.emplace_back("error_kind", reply.value.begin().key());
  }
  logging::emit(level, kCallTarget, "command answered", std::move(fields));
}

// Answers through `answer` and logs the call.
void answer_logged(const Dispatcher::Answer& answer, std::string_view name, const std::string& request_id,
                   std::chrono::steady_clock::time_point started, CommandReply reply) {
  log_answer(name, request_id, std::chrono::steady_clock::now() - started, reply);
  answer(std::move(reply));
}
}  // namespace

CommandReply invalid_args_reply(std::string_view command, const ArgumentError& e) {
  return CommandReply::failure_text("invalid args `" + e.key() + "` for command `" + std::string(command) +
                                    "`: " + e.what());
}

void CommandRegistry::add(std::string_view name, Handler handler) {
  // Checked in every build: a name outside the table, or one the dispatcher answers itself,
  // would otherwise become callable (or shadowed) without anyone noticing.
  const CommandSpec* spec = find_command_spec(name);
  if (!spec) throw std::invalid_argument("command " + std::string(name) + " is not in the command table");
  if (spec->runs == RunMode::Sync) {
    throw std::invalid_argument("command " + std::string(name) + " is answered by the dispatcher itself");
  }
  handlers_[std::string(name)] = std::move(handler);
}

const Handler* CommandRegistry::find(std::string_view name) const {
  auto it = handlers_.find(std::string(name));
  return it == handlers_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandRegistry::names() const {
  std::vector<std::string> out;
  for (const auto& [k, _] : handlers_) out.push_back(k);
  return out;
}

Dispatcher::Dispatcher(CommandRegistry registry, StateProvider state, runtime::AppHandle& app)
    : registry_(std::move(registry)), state_(std::move(state)), app_(app) {}

// The name comes from the page: only its start is quoted back.
std::string Dispatcher::not_found_text(std::string_view name) {
  return "Command " + tolvarek_types::quoted_prefix(name) + " not found";
}

bool Dispatcher::dispatch(const std::string& name, nlohmann::json args, Answer answer, bool bytes_payload) {
  // Exact, case-sensitive match on the whole name; nothing else happens on the delivering thread.
  const auto started = std::chrono::steady_clock::now();
  if (name == "get_ai_mode") {
    answer_logged(answer, name, crypto::random_uuid_v4(), started, CommandReply::success("local"));
    return true;
  }
  if (name == "auto_update_enabled") {
    answer_logged(answer, name, crypto::random_uuid_v4(), started, CommandReply::success(true));
    return true;
  }
  if (!registry_.find(name)) return false;
  auto shared_answer = std::make_shared<Answer>(std::move(answer));
  // The delivering thread is the GTK main thread: it hands the call over without ever waiting.
  bool queued = runtime::command_pool().try_post([this, name, args = std::move(args), shared_answer, bytes_payload] {
    (*shared_answer)(run(name, args, bytes_payload));
  });
  if (!queued) {
    answer_logged(*shared_answer, name, crypto::random_uuid_v4(), started, failure_in_row_form(name, busy_text(name)));
  }
  return true;
}

std::string Dispatcher::busy_text(std::string_view name) {
  return "the application is too busy to run " + std::string(name) + ", try again";
}

CommandReply Dispatcher::run(const std::string& name, const nlohmann::json& args, bool bytes_payload) {
  const Handler* handler = registry_.find(name);
  if (!handler) return CommandReply::failure_text(not_found_text(name));
  const auto started = std::chrono::steady_clock::now();
  const std::string request_id = crypto::random_uuid_v4();
  CommandReply reply = run_handler(*handler, name, args, bytes_payload, request_id);
  log_answer(name, request_id, std::chrono::steady_clock::now() - started, reply);
  return reply;
}

CommandReply Dispatcher::run_handler(const Handler& handler, const std::string& name, const nlohmann::json& args,
                                     bool bytes_payload, std::string_view request_id) {
  std::shared_ptr<AppState> state = state_();
  if (!state) return CommandReply::failure_text("application state is not ready");
  CommandArgs reader(name, args, bytes_payload);
  CommandContext ctx{*state, app_, reader, request_id};
  try {
    return handler(ctx);
  } catch (const ArgumentError& e) {
    return invalid_args_reply(name, e);
  } catch (const std::exception& e) {
    // A handler must report its failures as values; anything that escapes is a bug, answered in
    // the command's own failure form so the page never waits forever. A read of a key the row
    // does not list (UnlistedArgument, debug builds) is answered so too.
    return failure_in_row_form(name, e.what());
  } catch (...) {
    return CommandReply::failure_text("unexpected failure in command " + name);
  }
}

}  // namespace tolvarek_desktop::commands
