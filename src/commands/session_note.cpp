// The session note command: the note saved with its chunks, then handed to the indexing workers.
#include <chrono>
#include <cstdint>
#include <optional>

#include "app/note_reindex.h"
#include "commands/handler.h"
#include "commands/modules.h"
#include "logging/log.h"
#include "services/sessions/entry.h"
#include "types/session.h"

namespace tolvarek_desktop::commands {

namespace {

namespace sessions = services::sessions;
constexpr const char* kTarget = "session";

CommandReply update_session_note(CommandContext& ctx) {
  const auto input = ctx.args.required<tolvarek_types::UpdateSessionNoteInput>("input");
  const RequestLog log = request_log(ctx, kTarget, "update_session_note", {{"session_id", input.session_id}});
  Checked<std::optional<std::int64_t>> saved = [&]() -> Checked<std::optional<std::int64_t>> {
    if (auto checked = sessions::check_note_content(input.content_raw); !checked) return checked.error();
    return on_unlocked_vault(ctx, [&](const db::Database& db) {
      return sessions::save_session_note(db, input.session_id, input.content_raw,
                                         sessions::session_timestamp(std::chrono::system_clock::now()));
    });
  }();
  // Once the note is stored, whatever happens to the workers (the vault locked meanwhile, a closed
  // queue) the answer stays a success, and the next unlock re-indexes everything anyway.
  if (saved && saved.value()) app::queue_note_reindex(ctx.state, *saved.value());
  log_outcome(log, saved);
  if (!saved) return encode(saved);
  return CommandReply::success(nullptr);
}

}  // namespace

void register_session_note_commands(CommandRegistry& registry) {
  registry.add("update_session_note", update_session_note);
}

}  // namespace tolvarek_desktop::commands
