/*
 * Instantiates the AccountSession record, matching the extern declaration in its header.
 */
#include "types/account.h"

TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::AccountSession);
