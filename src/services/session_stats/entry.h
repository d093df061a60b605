#pragma once

// The entry of practice statistics over the sessions.
// The rest of the folder is its own; other folders include only this header.
#include "services/session_stats/session_stats.h"
#include "services/session_stats/stats_service.h"
