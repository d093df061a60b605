#pragma once

// The entry of tariffs, their prices and payment methods.
// The rest of the folder is its own; other folders include only this header.
#include "services/tariffs/payment_methods.h"
#include "services/tariffs/tariff_catalog.h"
#include "services/tariffs/tariff_pricing.h"
#include "services/tariffs/tariff_rules.h"
#include "services/tariffs/tariff_writes.h"
