#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "services/service_error.h"
#include "types/tariff.h"

// Reading the tariff catalogue. The connection-level functions throw db::SqlError, which
// with_connection turns into the Database error (a missing row into "Resource not found").
namespace tolvarek_desktop::services::tariffs {

// The built-in cancellation tariff is known by this legacy_id, never by its numeric id.
inline constexpr std::string_view kBuiltInTariffLegacyId = "default-cancellation-tariff";

// One tariff row read by column name: id, legacy_id, label, invoice_label (NULL gives none),
// amount (real or integer), amount_minor, currency, is_active, is_cancellation, is_default,
// is_used (integers, 0 false), created_at. A missing column or a value of another type throws.
tolvarek_types::TariffItem map_tariff_item_from_row(const db::Statement& row);

// True when some session row names the tariff, whatever its state (inside the caller's
// transaction when there is one).
bool is_tariff_used(db::Connection& conn, std::int64_t tariff_id);

// The tariff with its is_used flag, or none.
std::optional<tolvarek_types::TariffItem> select_tariff(db::Connection& conn, std::int64_t tariff_id);

// The whole catalogue: the built-in tariff, the other cancellation tariffs, the consultation
// tariffs; inside each by label with ASCII letters folded, then the newest first.
std::vector<tolvarek_types::TariffItem> select_all_tariffs(db::Connection& conn);

// The catalogue over the open vault (list_tariffs).
Checked<std::vector<tolvarek_types::TariffItem>> list_tariffs(const db::Database& db);

}  // namespace tolvarek_desktop::services::tariffs
