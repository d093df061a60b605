#pragma once

// The entry of sessions: writes, lists, notes, billing, their shared row reads.
// The rest of the folder is its own; other folders include only this header.
#include "services/sessions/session_billability.h"
#include "services/sessions/session_date_helpers.h"
#include "services/sessions/session_note.h"
#include "services/sessions/session_rows.h"
#include "services/sessions/session_service.h"
#include "services/sessions/session_update.h"
