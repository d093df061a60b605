/*
 * Turns parsed JSON values into checked C++ scalars, and JSON text into a document that keeps
 * repeated keys. The scalar readers test the stored kind, the integer ones the range as well, and
 * refuse through fail_type or fail_value, which put describe_found's wording into a ReadError. The
 * record templates in the header build on these readers and on the length, duplicate and missing
 * helpers. parse_keeping_duplicates feeds the library's parse events to KeepDuplicatesBuilder, so
 * those templates can meet a repeated key and refuse it.
 */
#include "types/json_reader.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "types/string_literal.h"

namespace tolvarek_types::json {

std::string format_float(double value) {
  // JSON has no spelling for NaN or infinity.
  if (!std::isfinite(value)) return "null";
  // The JSON library's own float printer now and then keeps a digit more than needed; the
  // standard library's digits are the shortest that read back. They are laid out as the JSON
  // library lays out its own, so the two agree wherever both are shortest.
  char buf[48];
  // The longest shortest-form double takes 24 characters, so the buffer always suffices and res.ec
  // is not read.
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  std::string_view exp_text = sci.substr(e_pos + 1);
  // from_chars accepts a minus sign but not a plus, which would leave exp10 at 0.
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  int exp10 = 0;
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);

  // value = 0.digits x 10^n; whole values up to 15 digits and values down to 1e-4 stay positional.
  const int k = static_cast<int>(digits.size());
  // The scientific form has one digit before the point and this one has none, so the exponent
  // grows by one.
  const int n = exp10 + 1;
  constexpr int kMaxPositional = 15;
  constexpr int kMinPositional = -4;
  // No digit falls after the point: 100.0 has digits 1 and n = 3, so two zeros follow, and ".0"
  // keeps it a float when read back.
  if (k <= n && n <= kMaxPositional) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
    out += ".0";
  } else if (0 < n && n <= kMaxPositional) {
    out.append(digits, 0, static_cast<std::size_t>(n));
    out += '.';
    out.append(digits, static_cast<std::size_t>(n));
  } else if (kMinPositional < n && n <= 0) {
    // 0.0001 has n = -3 and gets three zeros after the point; 0.00001 has n = -4 and falls through
    // to the exponent form.
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out.append(digits, 1);
    }
    const int e = n - 1;
    out += e < 0 ? "e-" : "e+";
    const int magnitude = e < 0 ? -e : e;
    // The exponent has at least two digits: 1e-7 prints as "1e-07".
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
  }
  return out;
}

std::string describe_found(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + format_float(v.get<double>()) + "`";
    case nlohmann::json::value_t::string:
      return "string " + string_literal(quoted_prefix(v.get_ref<const std::string&>()), kMessageLiteral);
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    case nlohmann::json::value_t::binary: return "byte array";
    case nlohmann::json::value_t::discarded: return "unit";
  }
  return "unit";
}

void fail_type(const nlohmann::json& found, const std::string& expected) {
  throw ReadError("invalid type: " + describe_found(found) + ", expected " + expected);
}

// For an integer of the right kind but outside the wanted range; a wrong kind goes to fail_type.
void fail_value(const nlohmann::json& found, const std::string& expected) {
  throw ReadError("invalid value: " + describe_found(found) + ", expected " + expected);
}

std::string read_string(const nlohmann::json& v) {
  if (!v.is_string()) fail_type(v, "a string");
  return v.get<std::string>();
}

std::int64_t read_i64(const nlohmann::json& v) {
  // is_number_integer is also true for unsigned values, hence the second test.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    // Compared before the cast, since a larger value would turn negative: 9223372036854775807
    // passes, one more is refused.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) fail_value(v, "i64");
    return static_cast<std::int64_t>(u);
  }
  fail_type(v, "i64");
}

std::uint64_t read_u64(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // The parser stores 5 as unsigned, so a signed value here is negative, -0, or was set from a
  // signed C++ integer.
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < 0) fail_value(v, "u64");
    return static_cast<std::uint64_t>(i);
  }
  fail_type(v, "u64");
}

std::uint32_t read_u32(const nlohmann::json& v) {
  if (!v.is_number_integer()) fail_type(v, "u32");
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > std::numeric_limits<std::uint32_t>::max()) fail_value(v, "u32");
    return static_cast<std::uint32_t>(u);
  }
  auto i = v.get<std::int64_t>();
  if (i < 0 || i > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) fail_value(v, "u32");
  return static_cast<std::uint32_t>(i);
}

namespace {
// Unsigned values are tested in their own type: read as signed, 18446744073709551615 would become
// -1 and pass for an i32. For u8, 255 passes and 256 is an invalid value.
template <typename T>
T read_ranged(const nlohmann::json& v, const char* expected) {
  if (!v.is_number_integer()) fail_type(v, expected);
  if (v.is_number_unsigned()) {
    const std::uint64_t u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) fail_value(v, expected);
    return static_cast<T>(u);
  }
  const std::int64_t i = v.get<std::int64_t>();
  if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
      i > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
    fail_value(v, expected);
  }
  return static_cast<T>(i);
}
}  // namespace

std::uint8_t read_u8(const nlohmann::json& v) { return read_ranged<std::uint8_t>(v, "u8"); }
std::uint16_t read_u16(const nlohmann::json& v) { return read_ranged<std::uint16_t>(v, "u16"); }
std::int32_t read_i32(const nlohmann::json& v) { return read_ranged<std::int32_t>(v, "i32"); }

double read_f64(const nlohmann::json& v) {
  // Integers are accepted too, so 5 reads as 5.0; beyond 2^53 they may be rounded.
  if (v.is_number()) return v.get<double>();
  fail_type(v, "f64");
}

std::string invalid_length_short(std::size_t found, std::string_view record, std::size_t fields) {
  return "invalid length " + std::to_string(found) + ", expected struct " + std::string(record) + " with " +
         std::to_string(fields) + (fields == 1 ? " element" : " elements");
}

std::string invalid_length_long(std::size_t found) {
  return "invalid length " + std::to_string(found) + ", expected fewer elements in array";
}

bool read_bool(const nlohmann::json& v) {
  if (!v.is_boolean()) fail_type(v, "a boolean");
  return v.get<bool>();
}

void fail_duplicate(std::string_view key) { throw ReadError("duplicate field `" + std::string(key) + "`"); }

void fail_missing(std::string_view key) { throw ReadError("missing field `" + std::string(key) + "`"); }

namespace {
// Builds the document by hand because the library's own builder merges repeated keys.
class KeepDuplicatesBuilder {
 public:
  using Json = nlohmann::ordered_json;
  // The tree is built in place inside root, which must outlive the builder.
  explicit KeepDuplicatesBuilder(Json& root) : root_(root) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool b) { return put(Json(b)); }
  bool number_integer(Json::number_integer_t n) { return put(Json(n)); }
  bool number_unsigned(Json::number_unsigned_t n) { return put(Json(n)); }
  bool number_float(Json::number_float_t f, const Json::string_t&) { return put(Json(f)); }
  bool string(Json::string_t& s) { return put(Json(std::move(s))); }
  bool binary(Json::binary_t& b) { return put(Json::binary(std::move(b))); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(Json::string_t& k) {
    // ordered_map is a vector of members: appending keeps a repeated key as its own member.
    auto& members = stack_.back()->get_ref<Json::object_t&>();
    members.emplace_back(std::move(k), Json());
    // The pointer holds only until the next member is appended; the key's value arrives before
    // that and fills it.
    pending_ = &members.back().second;
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    // The library's own message quotes the text around the fault, which may be a person's data.
    throw ReadError("invalid JSON at byte " + std::to_string(position));
  }

 private:
  // Gives the place for the next value: the root when nothing is open, a new last element in an
  // array, or the member the latest key created.
  Json* slot() {
    if (stack_.empty()) return &root_;
    Json* top = stack_.back();
    if (top->is_array()) {
      top->get_ref<Json::array_t&>().emplace_back();
      return &top->back();
    }
    return pending_;
  }
  bool put(Json value) {
    *slot() = std::move(value);
    return true;
  }
  bool open(Json value) {
    Json* s = slot();
    *s = std::move(value);
    // The pointer stays valid while the container is open, because only the innermost one grows
    // and its parents wait for it to close.
    stack_.push_back(s);
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  Json& root_;
  std::vector<Json*> stack_;
  Json* pending_ = nullptr;
};
}  // namespace

nlohmann::ordered_json parse_keeping_duplicates(std::string_view text) {
  nlohmann::ordered_json root;
  KeepDuplicatesBuilder builder(root);
  // The result needs no check: every handler returns true to go on, and a syntax error leaves by
  // the exception from parse_error. Strict mode also refuses text after the value, such as "{} 1".
  nlohmann::ordered_json::sax_parse(text.begin(), text.end(), &builder, nlohmann::ordered_json::input_format_t::json,
                                    /*strict=*/true);
  return root;
}

}  // namespace tolvarek_types::json
