#pragma once

#include <stdexcept>
#include <string>

namespace tolvarek_desktop::services::backup {

// A failed backup or restore step. `what()` is the text the page shows as it is: short English
// prefixes for technical steps, French sentences for what the practitioner must understand.
class BackupError : public std::runtime_error {
 public:
  explicit BackupError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace tolvarek_desktop::services::backup
