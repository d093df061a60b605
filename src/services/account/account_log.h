#pragma once

#include <string_view>

namespace tolvarek_desktop::services {

// Log target of the account components.
inline constexpr const char* kAccountLogTarget = "account";

// One INFO record whose message is the event text, with the field `ts` (now, RFC 3339 with +00:00). Callers must never
// put a token or other secret into the text.
void log_account_event(std::string_view event);

}  // namespace tolvarek_desktop::services
