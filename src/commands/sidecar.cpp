// The companion-program commands. Only while the vault is unlocked; failures are plain texts.
#include <string>

#include "commands/handler.h"
#include "commands/modules.h"
#include "services/sidecars/entry.h"
#include "types/json_reader.h"

namespace tolvarek_types::json {
// The `request` argument: id and method texts and a payload of any JSON value, all required.
template <>
struct Reader<tolvarek_desktop::services::SidecarRequest> {
  // Keys are tested in the order id, method, payload, and the first one absent is reported: {"id":
  // "7"} fails on "method". Only presence is tested, so a payload of null is accepted. A key
  // beyond these three is ignored.
  static tolvarek_desktop::services::SidecarRequest read(const nlohmann::json& v) {
    if (!v.is_object()) fail_type(v, "struct SidecarRequest");
    for (const char* key : {"id", "method", "payload"}) {
      if (!v.contains(key)) fail_missing(key);
    }
    return {read_string(v.at("id")), read_string(v.at("method")), v.at("payload")};
  }
};
}  // namespace tolvarek_types::json

namespace tolvarek_desktop::commands {

namespace {

using services::SidecarError;
using services::SidecarRequest;

// The gate shared by all the commands below. They read their arguments first, then `body` gets the
// manager only if the vault is unlocked at that moment; otherwise it never runs and the refusal is
// the reply.
template <typename Body>
CommandReply when_unlocked(CommandContext& ctx, Body body) {
  // Only the check: the sidecars do not use the vault, so no lease is held while they work.
  if (!vault_is_unlocked(ctx)) return unlocked_vault_refusal(ctx);
  return body(ctx.state.sidecar_manager);
}

// For calls with nothing to return: success is a null, failure the error's text.
CommandReply done(const domain::Result<std::monostate, SidecarError>& r) {
  if (!r) return CommandReply::failure_text(r.error().text());
  return CommandReply::success(nullptr);
}

// The payload is written out and parsed again to become an `ordered_json`, which keeps the keys in
// the order of the written text. The rest of the response is not sent to the page.
CommandReply payload_of(const domain::Result<services::SidecarResponse, SidecarError>& r) {
  if (!r) return CommandReply::failure_text(r.error().text());
  return CommandReply::success(nlohmann::ordered_json::parse(r.value().payload.dump()));
}

CommandReply sidecar_start(CommandContext& ctx) {
  const auto name = ctx.args.required<std::string>("name");
  return when_unlocked(ctx, [&](services::SidecarManager& m) { return done(m.start(name)); });
}

CommandReply sidecar_stop(CommandContext& ctx) {
  const auto name = ctx.args.required<std::string>("name");
  return when_unlocked(ctx, [&](services::SidecarManager& m) { return done(m.stop(name)); });
}

// Two answers only: any status other than Running is shown as "Stopped".
CommandReply sidecar_status(CommandContext& ctx) {
  const auto name = ctx.args.required<std::string>("name");
  return when_unlocked(ctx, [&](services::SidecarManager& m) {
    return CommandReply::success(m.status(name) == services::SidecarStatus::Running ? "Running" : "Stopped");
  });
}

// An ordinary request with a fixed id and method and an empty object as payload. The page gets the
// payload of the answer, or the error's text if the request fails, for instance on a program that
// does not answer as expected.
CommandReply sidecar_ping(CommandContext& ctx) {
  const auto name = ctx.args.required<std::string>("name");
  const auto timeout = ctx.args.required<std::uint64_t>("timeoutMs");
  return when_unlocked(ctx, [&](services::SidecarManager& m) {
    return payload_of(m.send_request(name, SidecarRequest{"ping", "ping", nlohmann::json::object()}, timeout));
  });
}

// The page supplies the whole request, including its id, which is passed on unchanged.
CommandReply sidecar_request(CommandContext& ctx) {
  const auto name = ctx.args.required<std::string>("name");
  const auto request = ctx.args.required<SidecarRequest>("request");
  const auto timeout = ctx.args.required<std::uint64_t>("timeoutMs");
  return when_unlocked(ctx,
                       [&](services::SidecarManager& m) { return payload_of(m.send_request(name, request, timeout)); });
}

// Takes the same arguments as sidecar_request and still gives one reply, made from the response
// the manager returns at the end.
CommandReply sidecar_request_streaming(CommandContext& ctx) {
  const auto name = ctx.args.required<std::string>("name");
  const auto request = ctx.args.required<SidecarRequest>("request");
  const auto timeout = ctx.args.required<std::uint64_t>("timeoutMs");
  return when_unlocked(
      ctx, [&](services::SidecarManager& m) { return payload_of(m.send_request_streaming(name, request, timeout)); });
}

}  // namespace

// The registered names match the handler names, but only these texts decide what the command is
// called.
void register_sidecar_commands(CommandRegistry& registry) {
  registry.add("sidecar_start", sidecar_start);
  registry.add("sidecar_stop", sidecar_stop);
  registry.add("sidecar_status", sidecar_status);
  registry.add("sidecar_ping", sidecar_ping);
  registry.add("sidecar_request", sidecar_request);
  registry.add("sidecar_request_streaming", sidecar_request_streaming);
}

}  // namespace tolvarek_desktop::commands
