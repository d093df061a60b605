#include "types/calendar.h"

TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::ConflictingEvent);
