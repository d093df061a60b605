// The clinical-concept commands: the concepts panel's reads, the mention removal and the three
// writes. Their failures are plain texts; ids travel as decimal strings.
#include <cstdint>
#include <optional>
#include <string>

#include "commands/handler.h"
#include "commands/modules.h"
#include "logging/log.h"
#include "services/concepts/entry.h"
#include "types/concept.h"

namespace tolvarek_desktop::commands {

namespace {

namespace concepts = services::concepts;
using logging::Level;
using services::TextResult;

constexpr const char* kTarget = "concept";
// Shared by all handlers here, so a locked vault gives the same text whichever concept command was
// called.
constexpr const char* kLocked = "database not unlocked";

CommandReply list_patient_concepts(CommandContext& ctx) {
  const auto patient_id = ctx.args.required<std::string>("patientId");
  return encode(on_unlocked_vault_or_text(
      ctx, kLocked, [&](const db::Database& db) { return concepts::list_patient_concepts(db, patient_id); }));
}

CommandReply get_concept_mentions(CommandContext& ctx) {
  const auto patient_id = ctx.args.required<std::string>("patientId");
  const auto concept_id = ctx.args.required<std::string>("conceptId");
  // An absent limit stays an empty optional, and the service decides how many mentions that means.
  const auto limit = ctx.args.optional<std::uint32_t>("limit");
  return encode(on_unlocked_vault_or_text(ctx, kLocked, [&](const db::Database& db) {
    return concepts::get_concept_mentions(db, patient_id, concept_id, limit);
  }));
}

CommandReply delete_concept_mention(CommandContext& ctx) {
  const auto mention_id = ctx.args.required<std::string>("mentionId");
  // Opened before the vault is asked, so the request is known to the log helper even when the
  // vault turns out to be locked.
  const RequestLog log = request_log(ctx, kTarget, "delete_concept_mention");
  return encode(on_unlocked_vault_or_text(ctx, kLocked, [&](const db::Database& db) {
    auto deleted = concepts::delete_concept_mention(db, mention_id);
    // Called inside the callback, so an outcome is recorded only if the deletion was really tried.
    log_outcome(log, deleted);
    return deleted;
  }));
}

CommandReply upsert_concept(CommandContext& ctx) {
  const auto input = ctx.args.required<tolvarek_types::UpsertConceptInput>("input");
  // Only the concept type is handed to the log; the label and the patient id are left out of the
  // fields.
  const RequestLog log = request_log(ctx, kTarget, "upsert_concept", {{"concept_type", input.concept_type}});
  // The checks and the locked vault are answered without a failed line; only the work is logged.
  auto key = concepts::check_concept(input.concept_type, input.label, input.patient_id);
  // Refused input is answered before the vault is looked at, so it gets its own text even while
  // the vault is locked.
  if (!key) return CommandReply::failure_text(key.error());
  return encode(on_unlocked_vault_or_text(ctx, kLocked, [&](const db::Database& db) {
    // What is stored is the checked key and not the raw input. It is moved out, so this callback
    // can do its work only once.
    auto stored = concepts::upsert_concept(db, std::move(key.value()));
    log_outcome(log, stored);
    return stored;
  }));
}

CommandReply create_concept_mention(CommandContext& ctx) {
  const auto concept_id = ctx.args.required<std::string>("conceptId");
  auto mention = ctx.args.required<tolvarek_types::MentionInput>("mention");
  const RequestLog log = request_log(ctx, kTarget, "create_concept_mention", {{"source", mention.source}});
  // The check returns the source in the form to store, and it has to read the mention before the
  // callback moves it away.
  auto source = concepts::validate_source(mention.source);
  if (!source) return CommandReply::failure_text(source.error());
  return encode(on_unlocked_vault_or_text(ctx, kLocked, [&](const db::Database& db) {
    // The checked source travels as an argument of its own beside the mention, which still holds
    // the text as it was sent.
    auto stored = concepts::create_concept_mention(db, concept_id, std::move(mention), std::move(source.value().text));
    log_outcome(log, stored);
    return stored;
  }));
}

CommandReply upsert_concept_and_mentions(CommandContext& ctx) {
  auto input = ctx.args.required<tolvarek_types::UpsertConceptAndMentionsInput>("input");
  // Only the number of concepts is logged, not their content. It must be counted here because the
  // input is moved into the service below.
  const RequestLog log =
      request_log(ctx, kTarget, "upsert_concept_and_mentions", {{"concept_count", input.concepts.size()}});
  // No check runs ahead of the vault, unlike in the two single writes: a locked vault is answered
  // first, and a refusal by the service is logged as the outcome of the work.
  return encode(on_unlocked_vault_or_text(ctx, kLocked, [&](const db::Database& db) {
    auto stored = concepts::upsert_concept_and_mentions(db, std::move(input));
    // The count is read only when there is a value, and a failure is logged with no extra fields.
    // If the service returns three entries, concepts_upserted is 3, whatever number was sent.
    log_outcome(log, stored, Level::Info,
                stored ? logging::Fields{{"concepts_upserted", stored.value().size()}} : logging::Fields{});
    return stored;
  }));
}

}  // namespace

void register_concept_commands(CommandRegistry& registry) {
  registry.add("list_patient_concepts", list_patient_concepts);
  registry.add("get_concept_mentions", get_concept_mentions);
  registry.add("delete_concept_mention", delete_concept_mention);
  registry.add("upsert_concept", upsert_concept);
  registry.add("create_concept_mention", create_concept_mention);
  registry.add("upsert_concept_and_mentions", upsert_concept_and_mentions);
}

}  // namespace tolvarek_desktop::commands
