#pragma once

#include <optional>
#include <string_view>

#include "commands/error.h"

namespace tolvarek_desktop::commands {

// The limits of set_app_setting: a key that is not blank and at most 128 characters, a value of at
// most 1 MiB of UTF-8. Builds the ValidationError directly, without a log event.
std::optional<CommandError> validate_app_setting(std::string_view key, std::string_view value);

}  // namespace tolvarek_desktop::commands
