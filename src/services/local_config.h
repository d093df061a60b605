#pragma once

// The configuration record now lives with the account components that own it.
#include "services/account/local_config.h"
