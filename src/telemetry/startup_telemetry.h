#pragma once

#include "logging/startup_telemetry.h"
