/*
 * Holds the compiled writer and reader of each session record, which the header declares extern; a
 * record added there with TOLVAREK_EXTERN_RECORD needs its line here too, or code that uses it can
 * fail to link.
 */
#include "types/session.h"

TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::SessionListQuery);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::CreateSessionInput);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::UpdateSessionInput);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::UpdateSessionNoteInput);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::SessionDetail);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::SessionProfile);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::SessionListItem);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::SessionListResult);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::SessionEmailEvent);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::SessionUpdateEvent);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::BulkUpdateResult);
