#include "types/json_writer.h"

#include <charconv>
#include <cstring>
#include <vector>

namespace tolvarek_types::json {

namespace {
bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The library prints floats by its own algorithm; every float token of its output is reprinted
// with format_float. Its tokens read back to the exact value, so only the spelling changes.
// Outside strings, a token that starts with a digit or a minus sign is always a number.
std::string with_shortest_floats(std::string text) {
  std::string out;
  std::size_t copied = 0;  // text before this offset is in `out` once a token has changed
  bool changed = false;
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    const char c = text[i];
    if (c == '"') {
      // The closing quote is the first one not preceded by an odd run of backslashes.
      std::size_t from = i + 1;
      for (;;) {
        const void* hit = std::memchr(text.data() + from, '"', size - from);
        if (!hit) {
          from = size;
          break;
        }
        const std::size_t q = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
        std::size_t slashes = 0;
        while (q - slashes > from && text[q - slashes - 1] == '\\') ++slashes;
        from = q + 1;
        if (slashes % 2 == 0) break;
      }
      i = from;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) {
      ++i;
      continue;
    }
    std::size_t end = i;
    bool is_float = false;
    while (end < size && is_number_char(text[end])) {
      if (text[end] == '.' || text[end] == 'e' || text[end] == 'E') is_float = true;
      ++end;
    }
    if (is_float) {
      double value = 0.0;
      std::from_chars(text.data() + i, text.data() + end, value);
      const std::string shortest = format_float(value);
      if (shortest.size() != end - i || std::memcmp(shortest.data(), text.data() + i, end - i) != 0) {
        if (!changed) out.reserve(size);
        changed = true;
        out.append(text, copied, i - copied);
        out += shortest;
        copied = end;
      }
    }
    i = end;
  }
  if (!changed) return text;
  out.append(text, copied, std::string::npos);
  return out;
}

// Most replies hold no float at all; walking the document is far cheaper than rescanning its text.
bool holds_float(const nlohmann::ordered_json& doc) {
  std::vector<const nlohmann::ordered_json*> pending{&doc};
  while (!pending.empty()) {
    const nlohmann::ordered_json* value = pending.back();
    pending.pop_back();
    if (value->is_number_float()) return true;
    if (value->is_structured()) {
      for (const auto& child : *value) pending.push_back(&child);
    }
  }
  return false;
}

std::string dump_with_shortest_floats(const nlohmann::ordered_json& doc, int indent) {
  std::string text = doc.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return holds_float(doc) ? with_shortest_floats(std::move(text)) : text;
}
}  // namespace

std::string compact_text(const nlohmann::ordered_json& doc) { return dump_with_shortest_floats(doc, -1); }

std::string indented_text(const nlohmann::ordered_json& doc) { return dump_with_shortest_floats(doc, 2); }

}  // namespace tolvarek_types::json
