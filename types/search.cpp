/*
 * Compiles the codecs of the search records that the header declares extern.
 */
#include "types/search.h"

TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::PatientHit);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::NoteHit);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::SearchGlobalResult);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::SearchCapabilities);
