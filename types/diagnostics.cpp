/*
 * Carries the one instantiation that pairs with the header's TOLVAREK_EXTERN_RECORD line.
 */
#include "types/diagnostics.h"

TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::DiagnosticsBundle);
