#pragma once

// Strict readers from parsed JSON to C++ values. Nothing is coerced: a number in quotes is not a
// number, 5.0 is not an integer. Failures carry the fixed texts the interface knows:
// "invalid type: {found}, expected {exp}" and "invalid value: {found}, expected {exp}".

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace tolvarek_types::json {

// A value that cannot be read as the wanted type.
class ReadError : public std::runtime_error {
 public:
  explicit ReadError(std::string message) : std::runtime_error(std::move(message)) {}
};

// "null", "boolean `true`", "integer `5`", "floating point `5.5`", "string \"a\"", "sequence", "map".
std::string describe_found(const nlohmann::json& value);
// Prints a float exactly as the reply writer does: shortest round-trip form, whole values with
// ".0" ("5.0", "100.0"), large and tiny ones with an exponent ("1e+20", "1e-07").
std::string format_float(double value);

[[noreturn]] void fail_type(const nlohmann::json& found, const std::string& expected);
[[noreturn]] void fail_value(const nlohmann::json& found, const std::string& expected);

std::string read_string(const nlohmann::json& v);
std::int64_t read_i64(const nlohmann::json& v);
std::uint64_t read_u64(const nlohmann::json& v);
std::uint32_t read_u32(const nlohmann::json& v);
double read_f64(const nlohmann::json& v);
bool read_bool(const nlohmann::json& v);

// Narrower integers ("u8" for byte arrays sent as number lists, "u16", "i32"): a JSON integer
// inside the type's range, else "invalid value"; anything else "invalid type".
std::uint8_t read_u8(const nlohmann::json& v);
std::uint16_t read_u16(const nlohmann::json& v);
std::int32_t read_i32(const nlohmann::json& v);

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
struct Reader<std::uint8_t> {
  static std::uint8_t read(const nlohmann::json& v) { return read_u8(v); }
};
template <>
struct Reader<std::uint16_t> {
  static std::uint16_t read(const nlohmann::json& v) { return read_u16(v); }
};
template <>
struct Reader<std::int32_t> {
  static std::int32_t read(const nlohmann::json& v) { return read_i32(v); }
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
  using reads_any_json = void;
  static nlohmann::json read(const nlohmann::json& v) { return v; }
  template <typename J>
  static nlohmann::json read(const J& v) {
    return nlohmann::json(v);
  }
};

namespace detail {
// Readers that take any nlohmann document type themselves (containers, records) mark it, so a
// document kept in text order reaches nested records whole.
template <typename T>
concept reads_any_json = requires {
  typename Reader<T>::reads_any_json;
};

// Scalar readers look at one value only; an array or object handed to them needs no copy of
// its contents to be described, so a deeply nested value is never copied.
template <typename J>
nlohmann::json plain_stand_in(const J& v) {
  if (v.is_array()) return nlohmann::json::array();
  if (v.is_object()) return nlohmann::json::object();
  return nlohmann::json(v);
}

template <typename T, typename J>
T read_value(const J& v) {
  if constexpr (std::is_same_v<J, nlohmann::json> || reads_any_json<T>) {
    return Reader<T>::read(v);
  } else {
    return Reader<T>::read(plain_stand_in(v));
  }
}
}  // namespace detail

template <typename T>
struct Reader<std::optional<T>> {
  using reads_any_json = void;
  template <typename J>
  static std::optional<T> read(const J& v) {
    if (v.is_null()) return std::nullopt;
    return detail::read_value<T>(v);
  }
};
template <typename T>
struct Reader<std::vector<T>> {
  using reads_any_json = void;
  template <typename J>
  static std::vector<T> read(const J& v) {
    if (!v.is_array()) fail_type(detail::plain_stand_in(v), "a sequence");
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) out.push_back(detail::read_value<T>(item));
    return out;
  }
};

template <typename T>
T read(const nlohmann::json& v) {
  return Reader<T>::read(v);
}

// --- input records ------------------------------------------------------------------------
// A record is read from its field list alone: `read_record<R>(v, "CreateTariffInput",
// field("label", &R::label), ...)`. An object is read key by key (unknown keys skipped, the
// first value that does not fit stops the reading, a field met a second time is "duplicate
// field `{}`"), then the first required field in declaration order that did not appear is
// "missing field `{}`". An array gives every field in order. std::optional members are the
// optional fields. A nested record specialises Reader<R> by calling read_record.
//
// A parsed nlohmann::json object holds each key once, so over IPC a duplicate can only come from
// a field's second key; a document parsed by parse_keeping_duplicates keeps every occurrence.

template <typename R, typename T>
struct Field {
  std::string_view key;
  T R::*member;
  // A second key that fills the same field; empty when there is none.
  std::string_view alias{};
};

template <typename R, typename T>
constexpr Field<R, T> field(std::string_view key, T R::*member) {
  return {key, member};
}

// A field that also accepts `alias` in place of `key`; errors always name `key`.
template <typename R, typename T>
constexpr Field<R, T> field(std::string_view key, std::string_view alias, T R::*member) {
  return {key, member, alias};
}

template <typename T>
struct is_optional_field : std::false_type {};
template <typename T>
struct is_optional_field<std::optional<T>> : std::true_type {};

std::string invalid_length_short(std::size_t found, std::string_view record, std::size_t fields);
std::string invalid_length_long(std::size_t found);
[[noreturn]] void fail_duplicate(std::string_view key);
[[noreturn]] void fail_missing(std::string_view key);

namespace detail {
template <typename R, typename T>
bool matches(const Field<R, T>& f, const std::string& key) {
  return key == f.key || (!f.alias.empty() && key == f.alias);
}

template <bool kMissingTakesDefault, typename R, typename J, typename Tuple, std::size_t... I>
R read_record_impl(const J& v, std::string_view name, const Tuple& fields, std::index_sequence<I...>) {
  constexpr std::size_t n = sizeof...(I);
  R out{};
  if (v.is_object()) {
    std::array<bool, n> seen{};
    auto take = [&](const auto& f, bool& was_seen, const J& value) {
      if (was_seen) fail_duplicate(f.key);
      out.*(f.member) = read_value<std::remove_cvref_t<decltype(out.*(f.member))>>(value);
      was_seen = true;
    };
    for (auto it = v.begin(); it != v.end(); ++it) {
      const std::string& key = it.key();
      (void)((matches(std::get<I>(fields), key) ? (take(std::get<I>(fields), seen[I], it.value()), true) : false) ||
             ...);
    }
    auto check_missing = [&](std::string_view key, bool optional, bool present) {
      if (!kMissingTakesDefault && !optional && !present) fail_missing(key);
    };
    (check_missing(std::get<I>(fields).key,
                   is_optional_field<std::remove_cvref_t<decltype(out.*(std::get<I>(fields).member))>>::value, seen[I]),
     ...);
    return out;
  }
  if (v.is_array()) {
    if (v.size() < n) throw ReadError(invalid_length_short(v.size(), name, n));
    if (v.size() > n) throw ReadError(invalid_length_long(v.size()));
    ((out.*(std::get<I>(fields).member) =
          read_value<std::remove_cvref_t<decltype(out.*(std::get<I>(fields).member))>>(v[I])),
     ...);
    return out;
  }
  fail_type(plain_stand_in(v), "struct " + std::string(name));
}
}  // namespace detail

template <typename R, typename J, typename... Ts>
R read_record(const J& v, std::string_view name, const Field<R, Ts>&... fields) {
  return detail::read_record_impl<false, R>(v, name, std::forward_as_tuple(fields...),
                                            std::index_sequence_for<Ts...>{});
}

// The same for records whose missing keys keep the member's default (settings files read leniently).
template <typename R, typename J, typename... Ts>
R read_record_with_defaults(const J& v, std::string_view name, const Field<R, Ts>&... fields) {
  return detail::read_record_impl<true, R>(v, name, std::forward_as_tuple(fields...), std::index_sequence_for<Ts...>{});
}

// Parses one complete JSON text (whitespace around the value allowed, nothing else) into a
// document that keeps object members in text order, repeated keys included, for readers that
// must refuse a repeated field. Syntax errors are ReadError.
nlohmann::ordered_json parse_keeping_duplicates(std::string_view text);

}  // namespace tolvarek_types::json
