#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tolvarek_desktop::services::backup {

// Parses `text` as one JSON document and refuses a key given twice in one object, which the
// library would otherwise take silently (last one wins). Throws std::runtime_error with
// "duplicate field `{}`" or the parser's own text.
nlohmann::json parse_strict_json(std::string_view text);

// The member `key` of `object`, or std::runtime_error "missing field `{}`".
const nlohmann::json& required_field(const nlohmann::json& object, const char* key);

// Readers of one member's value; std::runtime_error "invalid type for `{}`" otherwise.
std::string read_text(const nlohmann::json& object, const char* key);
std::uint64_t read_u64(const nlohmann::json& object, const char* key, std::uint64_t max);
bool read_bool(const nlohmann::json& object, const char* key);

}  // namespace tolvarek_desktop::services::backup
