#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "app/app_state.h"
#include "commands/dispatcher.h"
#include "commands/error.h"
#include "crypto/secure_buffer.h"
#include "database/database.h"
#include "domain/result.h"
#include "services/request_log.h"
#include "types/json_writer.h"
#include "types/record.h"

// What every command handler is made of: decode the arguments, guard, call one use case, encode
// its result. The request log, the guard and the encoding are written here once:
//
//   CommandReply get_patient(CommandContext& ctx) {
//     const auto id = ctx.args.required<std::int64_t>("id");                        // decode
//     const RequestLog log(kTarget, "get_patient", {{"patient_id", id}});
//     auto patient = on_unlocked_vault(ctx, [&](const db::Database& db) {           // guard
//       return services::patients::get_patient(db, id);                              // service
//     });
//     if (!patient) log.failed(patient.error(), {{"patient_id", id}});
//     else log.succeeded(logging::Level::Debug, {{"patient_id", id}});
//     return encode(patient);                                                        // encode
//   }
namespace tolvarek_desktop::commands {

using services::RequestLog;

// A password or code read from the arguments, wiped when the handler ends.
struct Secret {
  std::string text;
  ~Secret() { crypto::secure_wipe(text); }
};

// The guard's refusal as a plain text, for the commands whose failures are texts.
inline constexpr std::string_view kUnlockedVaultRefusalText = "Unauthorized: [require_unlocked_database] unauthorized";

// The one guard of the commands on the open vault: runs `service` with the open vault, or answers
// `locked()` (no log line) when the vault is locked or a lock or restore waits for its holders.
// The handler holds a lease on the vault while `service` runs, so a lock or a restore waits for
// it (within its bound) instead of closing the files under it. The forms below are this guard
// with the refusal each kind of command answers.
template <typename Locked, typename Service>
auto on_unlocked_vault_or(CommandContext& ctx, Locked&& locked, Service&& service)
    -> std::invoke_result_t<Service&, const db::Database&> {
  auto lease = ctx.state.vault_leases.try_acquire();
  std::optional<db::Database> db = lease ? ctx.state.db.get() : std::nullopt;
  if (!db) return locked();
  return service(*db);
}

// Refused with Unauthorized "[require_unlocked_database] unauthorized", logged as an unauthorized
// access attempt.
template <typename Service>
auto on_unlocked_vault(CommandContext& ctx, Service&& service) -> std::invoke_result_t<Service&, const db::Database&> {
  return on_unlocked_vault_or(
      ctx, [] { return services::ServiceError::unauthorized_op("require_unlocked_database"); },
      std::forward<Service>(service));
}

// For the commands whose failures are plain texts: a locked vault answers `locked_text`, with no
// log line.
template <typename Service>
auto on_unlocked_vault_or_text(CommandContext& ctx, std::string_view locked_text, Service&& service)
    -> std::invoke_result_t<Service&, const db::Database&> {
  return on_unlocked_vault_or(
      ctx, [&] { return std::string(locked_text); }, std::forward<Service>(service));
}

// For the plain-text commands that answer the guard's own refusal: its text, logged as an
// unauthorized access attempt.
template <typename Service>
auto on_unlocked_vault_text(CommandContext& ctx, Service&& service)
    -> std::invoke_result_t<Service&, const db::Database&> {
  return on_unlocked_vault_or(
      ctx, [] { return services::ServiceError::unauthorized_op("require_unlocked_database").display(); },
      std::forward<Service>(service));
}

// The one outcome line of a use case's result: "failed" with its error, or "succeeded" at `level`
// with `fields`. Errors of a `quiet` kind get no line (their own checks logged them).
template <typename T>
void log_outcome(const RequestLog& log, const Checked<T>& result, logging::Level level, logging::Fields fields = {},
                 std::initializer_list<services::ServiceError::Kind> quiet = {}) {
  if (result) {
    log.succeeded(level, std::move(fields));
    return;
  }
  for (const auto kind : quiet)
    if (result.error().kind() == kind) return;
  log.failed(result.error());
}

// The same for the plain-text results: "failed" with the text.
template <typename T>
void log_outcome(const RequestLog& log, const services::TextResult<T>& result,
                 logging::Level level = logging::Level::Info, logging::Fields fields = {}) {
  if (!result) log.failed_text(result.error());
  else log.succeeded(level, std::move(fields));
}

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
