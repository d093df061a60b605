#pragma once

// Helpers of the commands whose failures reach the page as plain texts.

#include <optional>
#include <string>

#include "commands/dispatcher.h"
#include "crypto/secure_buffer.h"

namespace tolvarek_desktop::commands {

// A password or code read from the arguments, wiped when the handler ends.
struct Secret {
  std::string text;
  ~Secret() { crypto::secure_wipe(text); }
};

// null on success, else the failure text.
inline CommandReply text_result(const std::optional<std::string>& failure) {
  if (failure) return CommandReply::failure_text(*failure);
  return CommandReply::success(nullptr);
}

}  // namespace tolvarek_desktop::commands
