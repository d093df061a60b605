#pragma once

#include <string_view>

namespace tolvarek_desktop::services {

// Log target of the account components.
inline constexpr const char* kAccountLogTarget = "account";

// One INFO record "account event" with the fields `ts` (now, RFC 3339 with +00:00) and `message`
// (the event text). Callers must never put a token or other secret into the text.
void log_account_event(std::string_view event);

}  // namespace tolvarek_desktop::services
