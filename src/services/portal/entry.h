#pragma once

// The entry of the patient portal: activation, appointments, invoice deposits.
// The rest of the folder is its own; other folders include only this header.
#include "services/portal/portal_deposit.h"
#include "services/portal/portal_service.h"
