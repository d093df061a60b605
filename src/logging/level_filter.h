#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logging/log.h"

namespace tolvarek_desktop::logging {

// A comma-separated list of directives: a level name (for every target) or "target=level" (for
// that target and the targets below it, "a::b" being below "a"). The most specific target wins.
// Level names are case-insensitive; "off" lets nothing through. Without a bare level, targets that
// no directive names let nothing through.
class LevelFilter {
 public:
  // Nothing parseable (empty text, unknown level, empty target) gives no filter.
  static std::optional<LevelFilter> parse(std::string_view text);
  // The start-up filter: RUST_LOG when it is set and parses, else "info".
  static LevelFilter from_env();
  static LevelFilter info();

  bool allows(Level level, std::string_view target) const;
  // Least severe level any directive lets through (Error + 1 when none).
  int min_enabled_level() const { return min_level_; }

 private:
  struct Directive {
    std::string target;
    int min_level;  // Error + 1 means off
  };
  int default_min_ = static_cast<int>(Level::Error) + 1;
  std::vector<Directive> targets_;  // longest target first
  int min_level_ = static_cast<int>(Level::Error) + 1;
};

// Name of the standard log-filter variable.
inline constexpr const char* kLogFilterVariable = "RUST_LOG";

}  // namespace tolvarek_desktop::logging
