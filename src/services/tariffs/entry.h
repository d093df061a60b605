#pragma once

// The entry of tariffs, their prices and payment methods.
// Other folders include this header or one of the headers it includes; the rest of the folder is its own.
// Its use cases: `list_tariffs`, `create_tariff`, `update_tariff`, `delete_tariff`, `list_tariff_price_history`,
// `count_unpaid_unbilled_sessions`, `apply_tariff_amount_to_sessions`, `get_payment_methods`, `set_payment_methods`;
// for the sessions and imports, the tariff and payment-method rules.
#include "services/tariffs/payment_methods.h"
#include "services/tariffs/tariff_catalog.h"
#include "services/tariffs/tariff_pricing.h"
#include "services/tariffs/tariff_rules.h"
#include "services/tariffs/tariff_writes.h"
