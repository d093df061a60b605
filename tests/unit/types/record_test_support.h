#pragma once

// Helpers of the record tests: read a JSON text as a record and keep the reader's message, and
// check a table of inputs against the message each must give ("" when the input reads).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "types/json_reader.h"
#include "types/record.h"

namespace tolvarek_types::testing {

struct ReadCase {
  std::string input;
  std::string expected;  // "" when the input reads
};

// Reads as an IPC argument does: the text is parsed into a plain document first.
template <typename R>
std::string read_message(const std::string& text) {
  try {
    (void)json::read<R>(nlohmann::json::parse(text));
    return "";
  } catch (const json::ReadError& e) {
    return e.what();
  }
}

// Reads straight from the JSON text, where a repeated key is seen.
template <typename R>
std::string read_text_message(const std::string& text) {
  try {
    (void)read_json_text<R>(text);
    return "";
  } catch (const json::ReadError& e) {
    return e.what();
  }
}

template <typename R>
void expect_reading(const std::vector<ReadCase>& table) {
  for (const auto& row : table) {
    EXPECT_EQ(read_message<R>(row.input), row.expected) << Record<R>::name << " <- " << row.input;
  }
}

template <typename R>
R read_text(const std::string& text) {
  return json::read<R>(nlohmann::json::parse(text));
}

// Name and arity as the positional form reports them: "invalid length 0, expected struct {name}
// with {n} elements".
template <typename R>
std::string shape_of() {
  return read_message<R>("[]");
}

}  // namespace tolvarek_types::testing
