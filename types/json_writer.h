#pragma once

// Writers from C++ values to JSON documents that keep members in declaration order. Every key is
// written; an empty optional is null, a number that is not finite is null. Numbers use the same
// shortest round-trip text as the readers' error messages, whole values with ".0" ("60.0").

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "types/json_reader.h"

namespace tolvarek_types::json {

template <typename T>
struct Writer;

template <>
struct Writer<std::string> {
  static nlohmann::ordered_json write(const std::string& v) { return v; }
};
template <>
struct Writer<std::int64_t> {
  static nlohmann::ordered_json write(std::int64_t v) { return v; }
};
template <>
struct Writer<std::int32_t> {
  static nlohmann::ordered_json write(std::int32_t v) { return static_cast<std::int64_t>(v); }
};
template <>
struct Writer<std::uint64_t> {
  static nlohmann::ordered_json write(std::uint64_t v) { return v; }
};
template <>
struct Writer<std::uint32_t> {
  static nlohmann::ordered_json write(std::uint32_t v) { return static_cast<std::uint64_t>(v); }
};
template <>
struct Writer<std::uint16_t> {
  static nlohmann::ordered_json write(std::uint16_t v) { return static_cast<std::uint64_t>(v); }
};
template <>
struct Writer<std::uint8_t> {
  static nlohmann::ordered_json write(std::uint8_t v) { return static_cast<std::uint64_t>(v); }
};
template <>
struct Writer<double> {
  static nlohmann::ordered_json write(double v) {
    if (!std::isfinite(v)) return nullptr;
    return v;
  }
};
template <>
struct Writer<bool> {
  static nlohmann::ordered_json write(bool v) { return v; }
};
template <>
struct Writer<nlohmann::ordered_json> {
  static nlohmann::ordered_json write(const nlohmann::ordered_json& v) { return v; }
};
template <typename T>
struct Writer<std::optional<T>> {
  static nlohmann::ordered_json write(const std::optional<T>& v) {
    if (!v) return nullptr;
    return Writer<T>::write(*v);
  }
};
template <typename T>
struct Writer<std::vector<T>> {
  static nlohmann::ordered_json write(const std::vector<T>& v) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    auto& items = out.get_ref<nlohmann::ordered_json::array_t&>();
    items.reserve(v.size());
    for (const auto& item : v) items.push_back(Writer<T>::write(item));
    return out;
  }
};

template <typename T>
nlohmann::ordered_json write(const T& v) {
  return Writer<T>::write(v);
}

// Writes a record from the same field list its reader uses: every field, in declaration order.
template <typename R, typename... Ts>
nlohmann::ordered_json write_record(const R& r, const Field<R, Ts>&... fields) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  auto& members = out.get_ref<nlohmann::ordered_json::object_t&>();
  members.reserve(sizeof...(Ts));
  // Field names are unique by declaration, so members are appended without a lookup.
  (members.emplace_back(std::string(fields.key), Writer<Ts>::write(r.*(fields.member))), ...);
  return out;
}

// The same, with the empty optional fields left out instead of written as null.
template <typename R, typename... Ts>
nlohmann::ordered_json write_record_leaving_out_absent(const R& r, const Field<R, Ts>&... fields) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  auto& members = out.get_ref<nlohmann::ordered_json::object_t&>();
  const auto add = [&members, &r](const auto& f) {
    const auto& value = r.*(f.member);
    if constexpr (is_optional_field<std::remove_cvref_t<decltype(value)>>::value) {
      if (!value) return;
    }
    members.emplace_back(std::string(f.key), write(value));
  };
  (add(fields), ...);
  return out;
}

// The compact form every IPC reply carries: no spaces, no line breaks, UTF-8 written as itself.
// Bytes that are not UTF-8 become U+FFFD rather than failing the write.
std::string compact_text(const nlohmann::ordered_json& doc);
// Two spaces per level, ": " between key and value, no trailing line break.
std::string indented_text(const nlohmann::ordered_json& doc);

}  // namespace tolvarek_types::json
