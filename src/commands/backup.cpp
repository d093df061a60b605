// The backup commands: creation, the check of a backup file's password, local restores, the
// worker's trigger, status, settings and the registry of local backups. Creation, the check,
// restores, the trigger, the status and the settings read fail with plain texts; the registry and
// settings writes with a CommandError.
#include <filesystem>
#include <string>

#include "app/backup_actions.h"
#include "commands/handler.h"
#include "commands/modules.h"
#include "runtime/file_io.h"
#include "services/backup/entry.h"
#include "types/backup.h"

namespace tolvarek_desktop::commands {

namespace {

namespace fs = std::filesystem;
namespace backup = services::backup;

// A written backup answers its path as a plain string.
CommandReply written_path(const services::TextResult<app::WrittenBackupPath>& written) {
  // The error here is already a plain string and goes out as it is. On success the path is
  // unwrapped, so the reply is a string and not an object with a path field.
  if (!written) return CommandReply::failure_text(written.error());
  return CommandReply::success(written.value().path);
}

// No vault check is made at this level: the whole state goes to the app layer, which answers for a
// locked vault as for any other failure.
CommandReply create_local_backup(CommandContext& ctx) {
  const auto dest = ctx.args.required<std::string>("destDir");
  return written_path(app::create_local_backup(ctx.state, ctx.app, dest));
}

// Takes the same destination argument and gives the same form of answer as the local backup; only
// the app function differs.
CommandReply create_full_backup(CommandContext& ctx) {
  const auto dest = ctx.args.required<std::string>("destDir");
  return written_path(app::create_full_backup(ctx.state, ctx.app, dest));
}

// Takes the path of a single file, whereas restore_full_backup takes a directory. The password is
// held in a Secret for as long as the handler runs.
CommandReply restore_local_backup(CommandContext& ctx) {
  const auto file = ctx.args.required<std::string>("filePath");
  Secret password{ctx.args.required<std::string>("password")};
  return encode(app::restore_backup_file(ctx.state, ctx.app, file, password.text));
}

// Gets neither the state nor the app handle, so the answer rests on the file and the password
// alone and does not depend on whether the vault is open.
CommandReply check_backup_password(CommandContext& ctx) {
  const auto file = ctx.args.required<std::string>("filePath");
  Secret password{ctx.args.required<std::string>("password")};
  return encode(backup::check_backup_file_password(file, password.text));
}

// The argument names the directory of the artifact. Like the other restores it gets the state
// itself instead of a database handle, so it is not wrapped in on_unlocked_vault.
CommandReply restore_full_backup(CommandContext& ctx) {
  const auto dir = ctx.args.required<std::string>("artifactDir");
  Secret password{ctx.args.required<std::string>("password")};
  return encode(app::perform_locked_restore(ctx.state, ctx.app, dir, password.text));
}

CommandReply trigger_backup(CommandContext& ctx) { return encode(app::trigger_backup(ctx.state)); }

CommandReply get_backup_status(CommandContext& ctx) {
  // This variant answers a locked vault with the given text, where on_unlocked_vault answers with
  // its own error. The database path is passed next to the handle because the service needs both.
  return encode(on_unlocked_vault_or_text(ctx, "database is locked", [&](const db::Database& db) {
    return backup::get_backup_status(db, ctx.state.db_path);
  }));
}

CommandReply get_backup_config(CommandContext& ctx) {
  return encode(
      on_unlocked_vault(ctx, [&](const db::Database& db) { return backup::get_backup_config(db, ctx.state.db_path); }));
}

CommandReply set_backup_config(CommandContext& ctx) {
  const bool auto_enabled = ctx.args.required<bool>("autoEnabled");
  const auto interval = ctx.args.required<std::uint32_t>("intervalHours");
  const bool cloud = ctx.args.required<bool>("cloudAutoEnabled");
  // The interval is checked before the vault is looked at, so a refused value gets its own error
  // even while the vault is locked, and nothing has been written by then.
  if (auto refused = backup::check_interval(interval)) return CommandReply::failure(*refused);
  // The three settings go to the service in one call, so a caller has to send all of them even to
  // change one.
  return encode(on_unlocked_vault(ctx, [&](const db::Database& db) {
    return backup::set_backup_config(db, ctx.state.db_path, auto_enabled, interval, cloud);
  }));
}

CommandReply list_local_backups(CommandContext& ctx) {
  return encode(on_unlocked_vault(ctx, [](const db::Database& db) { return backup::list_local_backups(db); }));
}

// Looks up where the backup lies and opens the folder around it, not the backup itself. Only the
// lookup needs the vault; the later steps work on the returned location.
CommandReply reveal_backup(CommandContext& ctx) {
  const auto id = ctx.args.required<std::string>("id");
  auto location = on_unlocked_vault(ctx, [&](const db::Database& db) { return backup::locate_backup(db, id); });
  if (!location) return CommandReply::failure(location.error());
  const fs::path path(location.value());
  // For /a/b/x.bak this gives /a/b. A bare x.bak has no parent path, so the path itself is used
  // instead of an empty folder.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : path;
  const std::string uri = runtime::file_uri(folder);
  // An empty URI means the folder could not be expressed as one. The error then names the folder,
  // while the one below carries the opener's own message under the same operation name.
  if (uri.empty()) return CommandReply::failure(services::ServiceError::io_op("reveal_open_parent", folder.string()));
  if (auto failure = ctx.app.open_url(uri))
    return CommandReply::failure(services::ServiceError::io_op("reveal_open_parent", *failure));
  return CommandReply::success(nullptr);
}

CommandReply delete_local_backup(CommandContext& ctx) {
  const auto id = ctx.args.required<std::string>("id");
  return encode(on_unlocked_vault(ctx, [&](const db::Database& db) { return backup::delete_local_backup(db, id); }));
}

// Takes no arguments: what is sent and where is worked out from the state by the app layer.
CommandReply create_remote_backup(CommandContext& ctx) { return encode(app::push_remote_backup(ctx.state, ctx.app)); }

// Needs the HTTP client and the key transport but no vault handle, so no unlock check stands in
// front of it.
CommandReply list_remote_backups(CommandContext& ctx) {
  return encode(backup::list_remote_backups(*ctx.state.auth_http, ctx.state.crypto_transport));
}

// Asks with the HTTP client alone. Without the key transport in the call, it does not depend on
// the keys that lock() wipes.
CommandReply list_recoverable_backups(CommandContext& ctx) {
  return encode(backup::list_recoverable_backups(*ctx.state.auth_http));
}

// The id comes from the caller and is not checked against a list here; an unknown one is left for
// the restore to report.
CommandReply restore_remote_backup(CommandContext& ctx) {
  const auto id = ctx.args.required<std::string>("snapshotId");
  Secret password{ctx.args.required<std::string>("password")};
  return encode(app::restore_remote_backup(ctx.state, ctx.app, id, password.text));
}

// Reads the same two arguments as restore_remote_backup but enters the app layer by another
// function, so a change to one path does not reach the other by itself.
CommandReply restore_from_cloud_onboarding(CommandContext& ctx) {
  const auto id = ctx.args.required<std::string>("snapshotId");
  Secret password{ctx.args.required<std::string>("password")};
  return encode(app::restore_from_cloud_onboarding(ctx.state, ctx.app, id, password.text));
}

}  // namespace

// Each name is paired by hand with its handler. The handlers share one signature, so the compiler
// does not notice two that are swapped.
void register_backup_commands(CommandRegistry& registry) {
  registry.add("create_local_backup", create_local_backup);
  registry.add("create_full_backup", create_full_backup);
  registry.add("restore_local_backup", restore_local_backup);
  registry.add("check_backup_password", check_backup_password);
  registry.add("restore_full_backup", restore_full_backup);
  registry.add("trigger_backup", trigger_backup);
  registry.add("get_backup_status", get_backup_status);
  registry.add("get_backup_config", get_backup_config);
  registry.add("set_backup_config", set_backup_config);
  registry.add("list_local_backups", list_local_backups);
  registry.add("reveal_backup", reveal_backup);
  registry.add("delete_local_backup", delete_local_backup);
  registry.add("create_remote_backup", create_remote_backup);
  registry.add("list_remote_backups", list_remote_backups);
  registry.add("list_recoverable_backups", list_recoverable_backups);
  registry.add("restore_remote_backup", restore_remote_backup);
  registry.add("restore_from_cloud_onboarding", restore_from_cloud_onboarding);
}

}  // namespace tolvarek_desktop::commands
