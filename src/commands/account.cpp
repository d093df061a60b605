// The online account: sign-in (browser and password), the practitioner profile, the portal
// windows and the device identity. Failures are the AccountError's plain text; none of these
// needs the vault.
#include "app/account_session.h"
#include "build_info.h"
#include "commands/handler.h"
#include "commands/modules.h"
#include "logging/log.h"
#include "services/account/entry.h"
#include "services/auth_http/entry.h"

namespace tolvarek_desktop::commands {

namespace {

using services::AccountError;

// Logs the message under the command's name and replies with the same text. The handlers that call
// failure_text directly write no such line.
CommandReply account_failure(std::string_view command, const AccountError& error) {
  TLOG_WARN(services::kAccountLogTarget, "auth command failed", {"command", std::string(command)},
            {"error", error.message()});
  return CommandReply::failure_text(error.message());
}

// Turns the service convention "no error means done" into a reply: an empty optional gives a
// success that carries null.
CommandReply done(std::string_view command, const std::optional<AccountError>& error) {
  if (error) return account_failure(command, *error);
  return CommandReply::success(nullptr);
}

// In a build that names no online service, the account cannot be reached.
std::optional<AccountError> unreachable(const CommandContext& ctx) {
  // The optional carries the refusal, so empty means go on. Callers return at once when it is set.
  if (ctx.state.account_service.online()) return std::nullopt;
  return AccountError::network(services::kNoOnlineServiceText);
}

// Both hooks hold ctx by reference, so they must run before the handler returns and must not be
// stored for later. One refreshes the practitioner cache, the other tells the token holder that a
// session is stored; every sign-in below passes the same pair, so all of them leave the same
// follow-up work done.
services::SignedInHooks signed_in_hooks(CommandContext& ctx) {
  return {[&ctx] { services::refresh_practitioner_cache(ctx.app, *ctx.state.auth_http, ctx.state.account_service); },
          [&ctx] { ctx.state.auth_http->tokens().session_stored(); }};
}

// Only starts the browser sign-in: success means the flow has begun and the reply carries the
// address to open, not that a session exists. The two completion commands below do the rest.
CommandReply trigger_auth_flow(CommandContext& ctx) {
  if (auto error = unreachable(ctx)) return CommandReply::failure_text(error->message());
  auto started = services::start_auth_flow(ctx.app, ctx.state.account_service);
  if (!started) return CommandReply::failure_text(started.error().message());
  return CommandReply::success(started.value().auth_url);
}

CommandReply complete_auth_with_code(CommandContext& ctx) {
  const Secret code{ctx.args.required<std::string>("code")};
  // A missing state is passed on as an empty optional, so the service decides what its absence
  // means.
  const auto incoming_state = ctx.args.optional<std::string>("incomingState");
  if (auto error = unreachable(ctx)) return account_failure("complete_auth_with_code", *error);
  return done("complete_auth_with_code",
              services::complete_auth_with_code(ctx.app, ctx.state.account_service, code.text, incoming_state,
                                                signed_in_hooks(ctx)));
}

CommandReply complete_auth_with_callback_url(CommandContext& ctx) {
  // The whole URL is held as a Secret, like the bare code in the command above, and goes to the
  // service unparsed.
  const Secret url{ctx.args.required<std::string>("url")};
  if (auto error = unreachable(ctx)) return account_failure("complete_auth_with_callback_url", *error);
  return done("complete_auth_with_callback_url",
              services::handle_deep_link_callback(ctx.app, ctx.state.account_service, url.text, signed_in_hooks(ctx)));
}

// Sign-in without a browser: the service gets the build's version and not the account service,
// which is consulted here only for the reachability check. The email is a plain string, the
// password a Secret.
CommandReply login_with_password(CommandContext& ctx) {
  const auto email = ctx.args.required<std::string>("email");
  const Secret password{ctx.args.required<std::string>("password")};
  if (auto error = unreachable(ctx)) return account_failure("login_with_password", *error);
  return done("login_with_password",
              services::login_with_password(ctx.app, email, password.text, build_info::kVersion, signed_in_hooks(ctx)));
}

// Unlike the sign-in commands this one does not ask unreachable() first. The service call alone
// decides between a profile and an error, whose text is passed on without a log line from here.
CommandReply get_practitioner_profile(CommandContext& ctx) {
  auto profile = services::read_or_fetch_practitioner_profile(ctx.app, *ctx.state.auth_http, ctx.state.account_service);
  if (!profile) return CommandReply::failure_text(profile.error().message());
  return CommandReply::success(tolvarek_types::to_json(profile.value()));
}

CommandReply open_registration_window(CommandContext& ctx) {
  if (auto error = unreachable(ctx)) return CommandReply::failure_text(error->message());
  // The arguments after the app are the window's own name, the portal path, the title shown and
  // the base address the path belongs to.
  auto error = services::open_portal_modal(ctx.app, "register", "/register", "Tolvarek — Créer un compte",
                                           ctx.state.account_service.portal_base_url);
  // The optional holds an error, so the test reads the other way round from a result type: set
  // means failure.
  return error ? CommandReply::failure_text(error->message()) : CommandReply::success(nullptr);
}

// Same steps as the registration window; the window name, path and title differ, so the two do not
// share a name.
CommandReply open_forgot_password_window(CommandContext& ctx) {
  if (auto error = unreachable(ctx)) return CommandReply::failure_text(error->message());
  auto error = services::open_portal_modal(ctx.app, "forgot", "/password/forgot", "Tolvarek — Mot de passe oublié",
                                           ctx.state.account_service.portal_base_url);
  return error ? CommandReply::failure_text(error->message()) : CommandReply::success(nullptr);
}

// Runs without the reachability check, so it also works in a build that names no online service.
CommandReply reset_device_identity(CommandContext& ctx) {
  // No refresh may run meanwhile: it would store tokens the reset has just removed.
  auto error = ctx.state.auth_http->tokens().without_refresh([&] { return services::reset_device_identity(ctx.app); });
  // The event is logged only after the reset came back without an error; a failed one is answered
  // by its text alone.
  if (!error) services::log_account_event("device identity reset");
  return error ? CommandReply::failure_text(error->message()) : CommandReply::success(nullptr);
}

// Whether an account session exists: an access token is stored. The profile cache cannot tell,
// it outlives the tokens. `online` is false in a build that names no online service.
CommandReply get_account_session(CommandContext& ctx) { return encode(app::account_session(ctx.state, ctx.app)); }

}  // namespace

// The strings are what callers use. Renaming a handler function changes nothing for them, changing
// a string does.
void register_account_commands(CommandRegistry& registry) {
  registry.add("trigger_auth_flow", trigger_auth_flow);
  registry.add("complete_auth_with_code", complete_auth_with_code);
  registry.add("complete_auth_with_callback_url", complete_auth_with_callback_url);
  registry.add("login_with_password", login_with_password);
  registry.add("get_practitioner_profile", get_practitioner_profile);
  registry.add("open_registration_window", open_registration_window);
  registry.add("open_forgot_password_window", open_forgot_password_window);
  registry.add("reset_device_identity", reset_device_identity);
  registry.add("get_account_session", get_account_session);
}

}  // namespace tolvarek_desktop::commands
