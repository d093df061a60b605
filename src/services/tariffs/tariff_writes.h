#pragma once

#include <cstdint>
#include <string>

#include "database/database.h"
#include "services/request_log.h"
#include "services/service_error.h"
#include "services/tariffs/tariff_rules.h"
#include "types/tariff.h"

// Creating, changing and deleting tariffs. Each call checks its values first (nothing is read
// or written when one is refused), then checks and writes in one transaction on one pooled
// connection. `log` is the request's log: these calls write its events that only they can
// place (the default clearing, a task that dies, and for update and delete the failed event
// of the blocking work); the caller writes "started" and "succeeded".
namespace tolvarek_desktop::services::tariffs {

// A new tariff and its first price-history row, all stamped with `time_text`; legacy_id
// "tariff-" + `time_text`, with a random suffix when that one is taken. Refusals in order: the
// label ("label is required", "label must be at most 100 characters", "label must not contain
// emojis"), the wording, the money, then "[label_amount] a tariff with the same label and
// amount already exists". A default clears the previous default of its kind.
Checked<tolvarek_types::TariffItem> create_tariff(const db::Database& db,
                                                  const tolvarek_types::CreateTariffInput& input, const RequestLog& log,
                                                  const std::string& time_text = tariff_time_text());

// The tariff as stored after the change. Refusals in order: the label, the wording, the money,
// then NotFound "tariff not found: {id}", the duplicate, and on a used tariff a changed label
// (exact comparison) or cancellation flag. The built-in tariff keeps amount 0, active and
// cancellation; a price change of any other tariff adds a history row stamped `time_text`.
Checked<tolvarek_types::TariffItem> update_tariff(const db::Database& db,
                                                  const tolvarek_types::UpdateTariffInput& input, const RequestLog& log,
                                                  const std::string& time_text = tariff_time_text());

// Removes an unused tariff and its history. Refuses an unknown id (NotFound), the built-in
// tariff and a used tariff.
Checked<void> delete_tariff(const db::Database& db, std::int64_t tariff_id, const RequestLog& log);

}  // namespace tolvarek_desktop::services::tariffs
