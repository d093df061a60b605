// The search commands of the interface.
#include <string>

#include "commands/handler.h"
#include "commands/modules.h"
#include "domain/text.h"
#include "services/patients/patient_service.h"

namespace tolvarek_desktop::commands {

namespace {

namespace patients = services::patients;

// The patient list's filter. A blank text is the full list, with its errors; the command logs
// nothing of its own.
CommandReply search_patients(CommandContext& ctx) {
  const std::string trimmed = domain::text::trim(ctx.args.required<std::string>("query"));
  return encode(on_unlocked_vault(ctx, [&](const db::Database& db) {
    return trimmed.empty() ? patients::get_all_patients(db) : patients::search_patients(db, trimmed);
  }));
}

}  // namespace

void register_search_commands(CommandRegistry& registry) { registry.add("search_patients", search_patients); }

}  // namespace tolvarek_desktop::commands
