#include "commands/search.h"

#include <chrono>
#include <string>
#include <variant>

#include "app_state.h"
#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "commands/patient.h"
#include "commands/pooled_query.h"
#include "domain/text.h"
#include "services/patients/patient_query.h"
#include "types/record.h"

namespace tolvarek_desktop::commands {

namespace {

using List = std::vector<tolvarek_types::PatientListItem>;

// The patient list's filter. A blank text is the full list, with its errors; the command logs
// nothing of its own (the list it may delegate to does).
CommandReply search_patients(CommandContext& ctx) {
  const std::string trimmed = domain::text::trim(ctx.args.required<std::string>("query"));
  const Checked<List> rows =
      trimmed.empty() ? get_all_patients_internal(ctx.state) : search_patients_internal(ctx.state, trimmed);
  if (!rows) return CommandReply::failure(rows.error());
  return CommandReply::success(tolvarek_types::to_json(rows.value()));
}

}  // namespace

Checked<List> search_patients_internal(AppState& state, std::string_view trimmed) {
  auto guard = require_unlocked_database(state);
  if (auto* err = std::get_if<CommandError>(&guard)) return *err;
  const std::string year =
      services::year_text(services::local_calendar_year(std::chrono::system_clock::now()));
  return with_connection<List>("search_patients_internal", std::get<db::Database>(guard),
                               [pattern = services::patient_name_pattern(trimmed), year](db::Connection& conn) -> Checked<List> {
                                 return services::search_patients_by_name(conn, pattern, year);
                               });
}

void register_search_commands(CommandRegistry& registry) { registry.add("search_patients", search_patients); }

}  // namespace tolvarek_desktop::commands
