/*
 * Turns CSV text into records in one forward scan. Reader keeps its position, line number and
 * error between calls, so next() resumes just after the previous record. read_all() calls it until
 * it gives nothing, then copies the error, which tells a finished text from one that broke off;
 * records read before the error stay in the result.
 */
#include "domain/csv_reader.h"

#include <algorithm>

namespace tolvarek_desktop::domain::csv {

char detect_delimiter(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.size() < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  const auto semicolons = std::count(line.begin(), line.end(), ';');
  const auto commas = std::count(line.begin(), line.end(), ',');
  return semicolons > commas ? ';' : ',';
}

std::optional<Record> Reader::next() {
  // An error is final: later calls stop here without moving the position.
  if (error_) return std::nullopt;
  // Blank lines give no record.
  while (pos_ < text_.size() && (text_[pos_] == '\n' || text_[pos_] == '\r')) {
    if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
    ++pos_;
    ++line_;
  }
  if (pos_ >= text_.size()) return std::nullopt;

  Record record;
  std::string field;
  const std::size_t n = text_.size();
  while (true) {
    // At the start of a field.
    if (pos_ < n && text_[pos_] == '"') {
      // line_ moves on with the line breaks inside the quotes, so the opening line is saved for
      // the error text.
      const std::size_t opened_line = line_;
      ++pos_;
      bool closed = false;
      while (pos_ < n) {
        const char c = text_[pos_];
        if (c == '"') {
          if (pos_ + 1 < n && text_[pos_ + 1] == '"') {
            field.push_back('"');
            pos_ += 2;
            continue;
          }
          ++pos_;
          closed = true;
          break;
        }
        // In a CRLF the CR is skipped here and the LF counted on the next pass: one line, though
        // both bytes stay in the field.
        if (c == '\n' || (c == '\r' && !(pos_ + 1 < n && text_[pos_ + 1] == '\n'))) ++line_;
        field.push_back(c);
        ++pos_;
      }
      if (!closed) {
        error_ = "quoted field opened on line " + std::to_string(opened_line) + " is never closed";
        return std::nullopt;
      }
    }
    // The rest of the field, up to a delimiter or the end of the record.
    while (pos_ < n && text_[pos_] != delimiter_ && text_[pos_] != '\n' && text_[pos_] != '\r') {
      field.push_back(text_[pos_]);
      ++pos_;
    }
    record.push_back(std::move(field));
    field.clear();
    if (pos_ < n && text_[pos_] == delimiter_) {
      // A delimiter promises another field even at the end of the text: with ';', "a;" gives "a"
      // and an empty field.
      ++pos_;
      continue;
    }
    // End of the record.
    if (pos_ < n) {
      if (text_[pos_] == '\r' && pos_ + 1 < n && text_[pos_ + 1] == '\n') ++pos_;
      ++pos_;
      ++line_;
    }
    return record;
  }
}

ReadAll read_all(std::string_view text, char delimiter) {
  ReadAll out;
  Reader reader(text, delimiter);
  while (auto record = reader.next()) out.records.push_back(std::move(*record));
  out.error = reader.error();
  return out;
}

}  // namespace tolvarek_desktop::domain::csv
