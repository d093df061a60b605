#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The one CSV reader of the imports. Its few rules: one delimiter byte; a field may be enclosed
// in double quotes, inside which a doubled quote stands for one and delimiters and line breaks
// are plain text; records end at LF, CR or CRLF; a line with nothing on it gives no record;
// records may hold any number of fields; nothing is trimmed. Text after a closing quote and a
// quote inside an unquoted field are kept as they are. The only error is a quoted field that
// the text ends inside.
namespace tolvarek_desktop::domain::csv {

using Record = std::vector<std::string>;

// ';' when the first line (up to the first LF, one CR before it dropped) holds strictly more ';'
// than ','; ',' otherwise. Quotes are not interpreted.
char detect_delimiter(std::string_view text);

class Reader {
 public:
  Reader(std::string_view text, char delimiter) : text_(text), delimiter_(delimiter) {}

  // The next record, or nothing at the end of the text. On a record that cannot be read, nothing
  // with `error()` set; reading stops there.
  std::optional<Record> next();
  const std::optional<std::string>& error() const { return error_; }

 private:
  std::string_view text_;
  char delimiter_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::optional<std::string> error_;
};

// Every record of `text`, or the error text of the first one that cannot be read.
struct ReadAll {
  std::vector<Record> records;
  std::optional<std::string> error;
};
ReadAll read_all(std::string_view text, char delimiter);

}  // namespace tolvarek_desktop::domain::csv
