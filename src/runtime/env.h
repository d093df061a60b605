#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvarek_desktop::runtime {

bool is_valid_utf8(std::string_view s);

// The variable's value when it is set and valid UTF-8; absent otherwise.
std::optional<std::string> text_env(const char* name);

// Like text_env, but an empty value also counts as unset.
std::optional<std::string> non_empty_text_env(const char* name);

// The user's home folder: HOME, else the password database's entry.
std::optional<std::filesystem::path> user_home_dir();

}  // namespace tolvarek_desktop::runtime
