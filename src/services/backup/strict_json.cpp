/*
 * Turns text into a JSON tree while refusing repeated keys, then reads single members out of such
 * a tree with their type checked. The typed readers go through required_field, so a missing member
 * and one of the wrong type give different messages. Failures come out as std::runtime_error, and
 * no value is converted from another type.
 */
#include "services/backup/strict_json.h"

#include <set>
#include <stdexcept>
#include <vector>

namespace tolvarek_desktop::services::backup {

nlohmann::json parse_strict_json(std::string_view text) {
  // A stack with one set of keys for each object still open. In {"a":{"b":1},"b":2} the two "b"
  // keys fall into different sets and pass; {"a":1,"a":2} throws at the second "a".
  std::vector<std::set<std::string>> keys;
  auto callback = [&keys](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start) {
      keys.emplace_back();
    } else if (event == E::object_end) {
      if (!keys.empty()) keys.pop_back();
    } else if (event == E::key && !keys.empty()) {
      const std::string& key = parsed.get_ref<const std::string&>();
      if (!keys.back().insert(key).second) throw std::runtime_error("duplicate field `" + key + "`");
    }
    // Returning true keeps the parsed value; false would make the library drop it from the result.
    return true;
  };
  try {
    return nlohmann::json::parse(text.begin(), text.end(), callback);
  } catch (const nlohmann::json::exception& e) {
    // Only the library's own exceptions are rewrapped. The duplicate-key error is already a
    // std::runtime_error and passes this handler unchanged.
    throw std::runtime_error(e.what());
  }
}

const nlohmann::json& required_field(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) throw std::runtime_error(std::string("invalid type: expected an object for `") + key + "`");
  auto it = object.find(key);
  if (it == object.end()) throw std::runtime_error(std::string("missing field `") + key + "`");
  return *it;
}

std::string read_text(const nlohmann::json& object, const char* key) {
  const auto& v = required_field(object, key);
  if (!v.is_string()) throw std::runtime_error(std::string("invalid type for `") + key + "`: expected a string");
  return v.get<std::string>();
}

std::uint64_t read_u64(const nlohmann::json& object, const char* key, std::uint64_t max) {
  const auto& v = required_field(object, key);
  // The parser stores a non-negative literal as unsigned, while a tree built in code may hold it
  // as signed, so both are taken. 1.0 is a floating-point number and is refused.
  if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0))
    throw std::runtime_error(std::string("invalid type for `") + key + "`: expected a non-negative integer");
  std::uint64_t n = v.get<std::uint64_t>();
  // The limit is inclusive: a value equal to max passes.
  if (n > max) throw std::runtime_error(std::string("invalid value for `") + key + "`: out of range");
  return n;
}

bool read_bool(const nlohmann::json& object, const char* key) {
  const auto& v = required_field(object, key);
  if (!v.is_boolean()) throw std::runtime_error(std::string("invalid type for `") + key + "`: expected a boolean");
  return v.get<bool>();
}

}  // namespace tolvarek_desktop::services::backup
