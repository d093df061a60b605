#pragma once

#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "app/app_state.h"
#include "commands/command_catalog.h"
#include "commands/dispatcher.h"
#include "commands/error.h"
#include "crypto/secure_buffer.h"
#include "database/database.h"
#include "domain/result.h"
#include "services/request_log.h"
#include "types/json_writer.h"
#include "types/record.h"

// What every command handler is made of: decode the arguments, guard, call one use case, encode
// its result. The request log, the guard and the encoding are written here once; the rest of a
// command's work is its use case's (in services, or in src/app/ when it needs the state):
//
//   CommandReply create_tariff(CommandContext& ctx) {
//     const auto input = ctx.args.required<TariffInput>("input");                   // decode
//     const RequestLog log = request_log(ctx, kTarget, "create_tariff");
//     auto created = on_unlocked_vault(ctx, [&](const db::Database& db) {           // guard
//       return services::tariffs::create_tariff(db, input, log);                     // service
//     });
//     log_outcome(log, created, Level::Info, [](const auto& t) -> logging::Fields {
//       return {{"tariff_id", t.id}};
//     });
//     return encode(created);                                                        // encode
//   }
//
// The command's catalog row rules it: the keys it may read, and the form of its failures, which
// the guard's refusal and the use case's result must share (both checked in debug builds).
namespace tolvarek_desktop::commands {

using services::RequestLog;

// A password or code read from the arguments, wiped when the handler ends.
struct Secret {
  std::string text;
  ~Secret() { crypto::secure_wipe(text); }
};

// The guard's refusal as a plain text, for the commands whose failures are texts.
inline constexpr std::string_view kUnlockedVaultRefusalText = "Unauthorized: [require_unlocked_database] unauthorized";

// The catalog row of the running command, or null for a name outside the catalog (tests).
inline const CommandSpec* row_of(const CommandContext& ctx) { return find_command_spec(ctx.args.command()); }

// A handler answering in a form its row does not give is a fault of the handler or of the row:
// a debug build (tests included) refuses it, so the page's expectation is the row's.
inline void check_failure_form(const CommandContext& ctx, FailureForm form) {
#ifdef TOLVAREK_DEBUG_BUILD
  const CommandSpec* row = row_of(ctx);
  if (row && row->failure != form) {
    throw std::logic_error("command " + std::string(ctx.args.command()) +
                           " answers failures in a form its catalog row does not give");
  }
#else
  (void)ctx;
  (void)form;
#endif
}

// The failure form of a use case's result: a ServiceError object or a plain text.
template <typename R>
struct ResultError;
template <typename T, typename E>
struct ResultError<domain::Result<T, E>> {
  using type = E;
};
template <typename R>
inline constexpr FailureForm form_of =
    std::is_same_v<typename ResultError<R>::type, std::string> ? FailureForm::Text : FailureForm::Object;

// The guard's refusal, Unauthorized "[require_unlocked_database] unauthorized", logged as an
// unauthorized access attempt: a ServiceError, or its text for the plain-text results.
template <typename R>
R unlocked_vault_refusal() {
  auto error = services::ServiceError::unauthorized_op("require_unlocked_database");
  if constexpr (form_of<R> == FailureForm::Text) {
    return R(error.display());
  } else {
    return R(std::move(error));
  }
}

// The guard's refusal as a reply, in the failure form of the command's row.
inline CommandReply unlocked_vault_refusal(const CommandContext& ctx) {
  const CommandSpec* row = row_of(ctx);
  auto error = services::ServiceError::unauthorized_op("require_unlocked_database");
  if (row && row->failure == FailureForm::Object) return CommandReply::failure(error);
  return CommandReply::failure_text(error.display());
}

// The one guard of the commands on the open vault: runs `service` with the open vault, or answers
// `locked()` (no log line) when the vault is locked or a lock or restore waits for its holders.
// The handler holds a lease on the vault while `service` runs, so a lock or a restore waits for
// it (within its bound) instead of closing the files under it. The forms below are this guard
// with the refusal each kind of command answers.
template <typename Locked, typename Service>
auto on_unlocked_vault_or(CommandContext& ctx, Locked&& locked, Service&& service)
    -> std::invoke_result_t<Service&, const db::Database&> {
  auto vault = try_lease_vault(ctx.state);
  if (!vault) return locked();
  return service(vault->db);
}

// The guard with its own refusal (unlocked_vault_refusal above) in the form of the service's
// result, which must be the form of the command's row.
template <typename Service>
auto on_unlocked_vault(CommandContext& ctx, Service&& service) -> std::invoke_result_t<Service&, const db::Database&> {
  using Result = std::invoke_result_t<Service&, const db::Database&>;
  check_failure_form(ctx, form_of<Result>);
  return on_unlocked_vault_or(
      ctx, [] { return unlocked_vault_refusal<Result>(); }, std::forward<Service>(service));
}

// For the plain-text commands that answer a locked vault with their own `locked_text`, with no
// log line.
template <typename Service>
auto on_unlocked_vault_or_text(CommandContext& ctx, std::string_view locked_text, Service&& service)
    -> std::invoke_result_t<Service&, const db::Database&> {
  check_failure_form(ctx, FailureForm::Text);
  return on_unlocked_vault_or(
      ctx, [&] { return std::string(locked_text); }, std::forward<Service>(service));
}

// Only the check, for the commands that do not use the vault while they work (no lease is held
// after it): whether the vault is open and no lock or restore waits for its holders.
inline bool vault_is_unlocked(CommandContext& ctx) {
  return on_unlocked_vault_or(
      ctx, [] { return false; }, [](const db::Database&) { return true; });
}

// The request log of a command with lines of its own ("<name> started", then
// "succeeded" or "failed"), under the dispatcher's request id of the call, so that these lines and
// the dispatcher's own line of it tie together.
inline RequestLog request_log(const CommandContext& ctx, const char* target, std::string_view name,
                              logging::Fields started = {}) {
  return RequestLog(target, name, std::string(ctx.request_id), std::move(started));
}

// The "failed" line of a failed result, with `fields` and its error; nothing for a success. Errors
// of a `quiet` kind get no line (their own checks logged them); a plain-text failure is logged as
// its text. Alone, for the commands whose success has no line of its own.
template <typename T, typename E>
void log_failure(const RequestLog& log, const domain::Result<T, E>& result, logging::Fields fields = {},
                 std::initializer_list<services::ServiceError::Kind> quiet = {}) {
  if (result) return;
  if constexpr (std::is_same_v<E, std::string>) {
    log.failed_text(result.error(), std::move(fields));
  } else {
    for (const auto kind : quiet)
      if (result.error().kind() == kind) return;
    log.failed(result.error(), std::move(fields));
  }
}

// The "succeeded" line of a successful result, at `level` with `fields`; nothing for a failure.
// Alone, for the use cases that write their own "failed" line (those given the request log).
template <typename T, typename E>
void log_success(const RequestLog& log, const domain::Result<T, E>& result, logging::Level level,
                 logging::Fields fields = {}) {
  if (result) log.succeeded(level, std::move(fields));
}

// The same with the fields drawn from the value.
template <typename T, typename E, typename FieldsOf>
requires std::is_invocable_r_v<logging::Fields, FieldsOf&, const T&>
void log_success(const RequestLog& log, const domain::Result<T, E>& result, logging::Level level,
                 FieldsOf&& fields_of) {
  if (result) log.succeeded(level, fields_of(result.value()));
}

// The one outcome line of a use case's result: "succeeded" at `level` with `fields`, or "failed"
// as log_failure writes it.
template <typename T, typename E>
void log_outcome(const RequestLog& log, const domain::Result<T, E>& result, logging::Level level = logging::Level::Info,
                 logging::Fields fields = {}, std::initializer_list<services::ServiceError::Kind> quiet = {}) {
  if (result) {
    log_success(log, result, level, std::move(fields));
    return;
  }
  log_failure(log, result, std::move(fields), quiet);
}

// The same with "succeeded" fields drawn from the value, asked only on success, after `fields`.
template <typename T, typename E, typename FieldsOf>
requires std::is_invocable_r_v<logging::Fields, FieldsOf&, const T&>
void log_outcome(const RequestLog& log, const domain::Result<T, E>& result, logging::Level level,
                 logging::Fields fields, FieldsOf&& fields_of,
                 std::initializer_list<services::ServiceError::Kind> quiet = {}) {
  if (result) {
    for (auto& field : fields_of(result.value())) fields.push_back(std::move(field));
  }
  log_outcome(log, result, level, std::move(fields), quiet);
}

template <typename T, typename E, typename FieldsOf>
requires std::is_invocable_r_v<logging::Fields, FieldsOf&, const T&>
void log_outcome(const RequestLog& log, const domain::Result<T, E>& result, logging::Level level, FieldsOf&& fields_of,
                 std::initializer_list<services::ServiceError::Kind> quiet = {}) {
  log_outcome(log, result, level, logging::Fields{}, std::forward<FieldsOf>(fields_of), quiet);
}

// The "succeeded" field of the lists: how many rows they answer.
inline constexpr auto row_count = [](const auto& rows) -> logging::Fields {
  return {{"count", static_cast<std::uint64_t>(rows.size())}};
};

// A value as the page receives it: records with their fields in declaration order, lists of
// them, texts, numbers, booleans and absent values as null, each written by the codec of types/.
template <typename T>
nlohmann::ordered_json reply_value(const T& value) {
  if constexpr (requires { tolvarek_types::json::Writer<T>::write(value); }) {
    return tolvarek_types::json::Writer<T>::write(value);
  } else {
    return nlohmann::ordered_json(to_json(value));
  }
}

// The one encoding of a use case's result: its value, or its error in the command's failure form.
template <typename T>
CommandReply encode(const Checked<T>& result) {
  if (!result) return CommandReply::failure(result.error());
  if constexpr (std::is_void_v<T>) {
    return CommandReply::success(nlohmann::ordered_json(nullptr));
  } else {
    return CommandReply::success(reply_value(result.value()));
  }
}

template <typename T>
CommandReply encode(const services::TextResult<T>& result) {
  if (!result) return CommandReply::failure_text(result.error());
  if constexpr (std::is_void_v<T>) {
    return CommandReply::success(nlohmann::ordered_json(nullptr));
  } else {
    return CommandReply::success(reply_value(result.value()));
  }
}

// The vault's operations answer their failure text or nothing: null on success, else the text.
inline CommandReply text_result(const std::optional<std::string>& failure) {
  if (failure) return CommandReply::failure_text(*failure);
  return CommandReply::success(nullptr);
}

}  // namespace tolvarek_desktop::commands
