#pragma once

// The entry of sessions: writes, lists, notes, billing, their shared row reads.
// Other folders include this header or one of the headers it includes; the rest of the folder is its own.
// Its use cases: `create_session`, `get_session`, `update_session`, `update_session_moving_note`, `delete_session`,
// `list_sessions`, `list_sessions_in_range`, `list_session_ids`, `get_session_profile`, the update and e-mail
// timelines, the payment and billing writes and the bulk changes, `save_session_note`; for the other subsystems, the
// billability rule and the session detail read.
#include "services/sessions/session_billability.h"
#include "services/sessions/session_date_helpers.h"
#include "services/sessions/session_note.h"
#include "services/sessions/session_rows.h"
#include "services/sessions/session_service.h"
#include "services/sessions/session_update.h"
