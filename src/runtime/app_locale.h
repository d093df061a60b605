#pragma once

#include <optional>
#include <string>

namespace tolvarek_desktop::runtime {

// The backend's language, one process-wide value behind a lock. It starts as the APP_LOCALE the
// process was started with (read once; absent when unset or not valid UTF-8) and is changed only
// by set_app_locale_value. Every reader goes through here instead of the environment, so no
// worker thread ever calls setenv while GTK or WebKit read the environment.
std::optional<std::string> app_locale_value();

// Replaces the value; absent means "as if APP_LOCALE were unset".
void set_app_locale_value(std::optional<std::string> value);

// Reads APP_LOCALE now if nothing has read it yet. Start-up calls it on the main thread before
// any worker exists; later calls do nothing.
void init_app_locale_from_env();

}  // namespace tolvarek_desktop::runtime
