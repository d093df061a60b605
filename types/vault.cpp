/*
 * Pairs each vault record's TOLVAREK_EXTERN_RECORD in the header with one
 * TOLVAREK_INSTANTIATE_RECORD.
 */
#include "types/vault.h"

TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::BiometricStatus);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::RecoveryStatus);
