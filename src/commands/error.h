#pragma once

#include "services/service_error.h"

// A command fails with the error of the use case it ran, unchanged: the page receives the
// service's kind and message as {"<Kind>": "<message>"}.
namespace tolvarek_desktop::commands {

using CommandError = services::ServiceError;
using services::Checked;

}  // namespace tolvarek_desktop::commands
