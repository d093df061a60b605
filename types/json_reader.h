#pragma once

// Strict readers from parsed JSON to C++ values. Nothing is coerced: a number in quotes is not a
// number, 5.0 is not an integer. Failures carry the fixed texts the interface knows:
// "invalid type: {found}, expected {exp}" and "invalid value: {found}, expected {exp}".

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvarek_types::json {

// A value that cannot be read as the wanted type.
class ReadError : public std::runtime_error {
 public:
  explicit ReadError(std::string message) : std::runtime_error(std::move(message)) {}
};

// "null", "boolean `true`", "integer `5`", "floating point `5.5`", "string \"a\"", "sequence", "map".
std::string describe_found(const nlohmann::json& value);
// Prints a float the way the JSON writer does: shortest round-trip form, "60.0" for whole values.
std::string format_float(double value);

[[noreturn]] void fail_type(const nlohmann::json& found, const std::string& expected);
[[noreturn]] void fail_value(const nlohmann::json& found, const std::string& expected);

std::string read_string(const nlohmann::json& v);
std::int64_t read_i64(const nlohmann::json& v);
std::uint64_t read_u64(const nlohmann::json& v);
std::uint32_t read_u32(const nlohmann::json& v);
double read_f64(const nlohmann::json& v);
bool read_bool(const nlohmann::json& v);

// Generic entry point used by the IPC argument reader and the record codec.
template <typename T>
struct Reader;

template <>
struct Reader<std::string> {
  static std::string read(const nlohmann::json& v) { return read_string(v); }
};
template <>
struct Reader<std::int64_t> {
  static std::int64_t read(const nlohmann::json& v) { return read_i64(v); }
};
template <>
struct Reader<std::uint64_t> {
  static std::uint64_t read(const nlohmann::json& v) { return read_u64(v); }
};
template <>
struct Reader<std::uint32_t> {
  static std::uint32_t read(const nlohmann::json& v) { return read_u32(v); }
};
template <>
struct Reader<double> {
  static double read(const nlohmann::json& v) { return read_f64(v); }
};
template <>
struct Reader<bool> {
  static bool read(const nlohmann::json& v) { return read_bool(v); }
};
template <>
struct Reader<nlohmann::json> {
  static nlohmann::json read(const nlohmann::json& v) { return v; }
};
template <typename T>
struct Reader<std::optional<T>> {
  static std::optional<T> read(const nlohmann::json& v) {
    if (v.is_null()) return std::nullopt;
    return Reader<T>::read(v);
  }
};
template <typename T>
struct Reader<std::vector<T>> {
  static std::vector<T> read(const nlohmann::json& v) {
    if (!v.is_array()) fail_type(v, "a sequence");
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) out.push_back(Reader<T>::read(item));
    return out;
  }
};

template <typename T>
T read(const nlohmann::json& v) {
  return Reader<T>::read(v);
}

}  // namespace tolvarek_types::json
