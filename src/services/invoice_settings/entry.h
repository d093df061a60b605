#pragma once

// The entry of the invoice settings file.
// The rest of the folder is its own; other folders include only this header.
#include "services/invoice_settings/invoice_settings_file.h"
