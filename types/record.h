#pragma once

// The one codec of every record exchanged with the interface. A record is a plain struct plus a
// `Record<R>` specialisation next to it that names it and lists its fields in declaration order;
// reading and writing are derived from that list alone:
//
//   template <> struct Record<TariffPriceHistoryItem> {
//     static constexpr std::string_view name = "TariffPriceHistoryItem";
//     static constexpr auto fields = std::tuple{json::field("id", &TariffPriceHistoryItem::id), ...};
//   };
//
// Output: `to_json(r)` (members in declaration order) and `to_json_text(r)` (the compact reply
// text); both also take a std::vector of records (a JSON array, never null). Input:
// `json::read<R>(value)`, which is also what `CommandArgs::required<R>("input")` calls; and
// `read_json_text<R>(text)` for records read from a JSON text, which also refuses a repeated key.
//
// Two written forms other than the plain one, each a flag of the record's `Record<R>`:
//   static constexpr bool keys_sorted = true;      // keys in byte order at every level, as
//       // documents first written through a key-sorted JSON value were (stored settings, markers)
//   static constexpr bool absent_left_out = true;  // an empty optional is left out, not null (a
//       // peer's request body that has always been sent that way)
// Reading does not depend on them.

#include <nlohmann/json.hpp>

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "types/json_reader.h"
#include "types/json_writer.h"

namespace tolvarek_types {

template <typename R>
struct Record;

template <typename R>
concept record_type = requires {
  { Record<R>::name } -> std::convertible_to<std::string_view>;
  Record<R>::fields;
};

namespace json {

template <record_type R>
struct Reader<R> {
  using reads_any_json = void;
  template <typename J>
  static R read(const J& v) {
    if constexpr (requires { Record<R>::missing_keys_take_defaults; }) {
      return std::apply([&](const auto&... f) { return read_record_with_defaults<R>(v, Record<R>::name, f...); },
                        Record<R>::fields);
    } else {
      return std::apply([&](const auto&... f) { return read_record<R>(v, Record<R>::name, f...); }, Record<R>::fields);
    }
  }
};

template <record_type R>
struct Writer<R> {
  static nlohmann::ordered_json write(const R& r) {
    if constexpr (requires { requires Record<R>::absent_left_out; }) {
      return std::apply([&](const auto&... f) { return write_record_leaving_out_absent(r, f...); }, Record<R>::fields);
    } else if constexpr (requires { requires Record<R>::keys_sorted; }) {
      // A plain nlohmann::json holds its members sorted by key, nested ones included.
      return nlohmann::ordered_json(
          nlohmann::json(std::apply([&](const auto&... f) { return write_record(r, f...); }, Record<R>::fields)));
    } else {
      return std::apply([&](const auto&... f) { return write_record(r, f...); }, Record<R>::fields);
    }
  }
};

// The field list of a record that adds members to another (`struct Reply : Base { ... }`): its
// list starts with `json::fields_of<Base, Reply>()`, the base's fields in the base's order.
template <typename Base, typename Derived, typename T>
constexpr Field<Derived, T> as_field_of(const Field<Base, T>& f) {
  return {f.key, f.member, f.alias};
}
template <typename Base, typename Derived>
requires std::derived_from<Derived, Base>
constexpr auto fields_of() {
  return std::apply([](const auto&... f) { return std::tuple{as_field_of<Base, Derived>(f)...}; },
                    Record<Base>::fields);
}

}  // namespace json

template <record_type R>
nlohmann::ordered_json to_json(const R& r) {
  return json::Writer<R>::write(r);
}

template <record_type R>
nlohmann::ordered_json to_json(const std::vector<R>& list) {
  return json::Writer<std::vector<R>>::write(list);
}

// An absent record is the bare value null (for example a profile that is not known).
template <record_type R>
nlohmann::ordered_json to_json(const std::optional<R>& r) {
  return json::Writer<std::optional<R>>::write(r);
}

template <typename T>
requires requires(const T& v) { to_json(v); }
std::string to_json_text(const T& v) { return json::compact_text(to_json(v)); }

template <record_type R>
R from_json(const nlohmann::json& v) {
  return json::Reader<R>::read(v);
}

template <record_type R>
R read_json_text(std::string_view text) {
  return json::Reader<R>::read(json::parse_keeping_duplicates(text));
}

// Number of fields of a record, as its positional array form must hold.
template <record_type R>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(Record<R>::fields)>>;
}

}  // namespace tolvarek_types

// Each record's codec is compiled once, in its concept's source file: the header declares it with
// TOLVAREK_EXTERN_RECORD after the record's field list, the source instantiates it with
// TOLVAREK_INSTANTIATE_RECORD. Both are used at global scope.
#define TOLVAREK_EXTERN_RECORD(R)                           \
  extern template struct ::tolvarek_types::json::Writer<R>; \
  extern template R tolvarek_types::json::Reader<R>::read<nlohmann::json>(const nlohmann::json&)
#define TOLVAREK_INSTANTIATE_RECORD(R)               \
  template struct ::tolvarek_types::json::Writer<R>; \
  template R tolvarek_types::json::Reader<R>::read<nlohmann::json>(const nlohmann::json&)
