// The search commands of the interface.
#include <string>

#include "app/global_search.h"
#include "commands/handler.h"
#include "commands/modules.h"
#include "domain/text.h"
#include "services/patients/entry.h"
#include "services/search/entry.h"
#include "types/search.h"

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

// The global search box and results page. A short text answers empty lists without a vault
// check; the command logs nothing of its own.
CommandReply search_global(CommandContext& ctx) {
  const std::string query = ctx.args.required<std::string>("query");
  return encode(app::search_global(ctx.state, query));
}

// What this build can search: `semantic` is false in a build without a model source, where only
// word search exists. Answers whether or not the vault is unlocked.
CommandReply get_search_capabilities(CommandContext&) {
  return CommandReply::success(
      tolvarek_types::to_json(tolvarek_types::SearchCapabilities{services::ai::model_source_configured()}));
}

}  // namespace

void register_search_commands(CommandRegistry& registry) {
  registry.add("get_search_capabilities", get_search_capabilities);
  registry.add("search_global", search_global);
  registry.add("search_patients", search_patients);
}

}  // namespace tolvarek_desktop::commands
