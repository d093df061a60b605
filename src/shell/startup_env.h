#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarek_desktop::shell {

// WebKit's DMA-BUF renderer fails on many virtual and older GPUs: switch it off unless the user
// chose a value. An unset variable, or one that is not valid UTF-8, becomes "1"; any other value
// (the empty one included) stays.
void apply_dmabuf_renderer_rule();

// The web process's script engine moves a function to its optimising compiler once it has run
// about a thousand times. The interface's start-up code passes that mark once and never runs
// again, and its optimised code stayed resident: about 10 MB of the web process's own memory on
// the first-run screen. Ten times the mark keeps that tier for the code that keeps running (lists,
// the agenda's grids), whose switch times did not move. The engine reads these variables when a
// web process starts; each one the user set to valid text stays, like the rule above.
inline constexpr const char* kScriptEngineTierVariables[] = {
    "JSC_thresholdForOptimizeAfterWarmUp", "JSC_thresholdForOptimizeAfterLongWarmUp", "JSC_thresholdForOptimizeSoon"};
void apply_script_engine_rule();

// VANDRELIX_DB_PATH when it holds non-empty valid text, else db::kDefaultDatabaseFileName. An
// empty value counts as unset: SQLite would otherwise open a private temporary database and lose
// every write.
std::string database_path_from_env();

// The folder that answers the page's folder pickers without a dialog: TOLVAREK_AUTOMATION_PICK_FOLDER
// when it holds non-empty valid text, and only for a process under automation (WebDriver tests), so
// a stray variable never changes what a user's picker does.
std::optional<std::string> automation_pick_folder_from_env(bool automation);

// The same for the page's pickers of one file to open: TOLVAREK_AUTOMATION_PICK_FILE, under the
// same conditions.
std::optional<std::string> automation_pick_file_from_env(bool automation);

// The link handed over by a launch: exactly one argument after the program name, on `scheme`
// (compared case-insensitively, as URL schemes are). `args` includes the program name.
std::optional<std::string> deep_link_from_args(const std::vector<std::string>& args, std::string_view scheme);

// True when `url` is an absolute URL whose scheme is `scheme` (case-insensitive).
bool url_has_scheme(std::string_view url, std::string_view scheme);

}  // namespace tolvarek_desktop::shell
