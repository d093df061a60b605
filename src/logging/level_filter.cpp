/*
 * Turns a directive list into a filter and answers whether an event of a given level and target
 * may pass. parse merges repeated targets, sorts them longest first and records the lowest level
 * in use. allows relies on that order and that minimum, so both must be settled before the filter
 * is used.
 */
#include "logging/level_filter.h"

#include <algorithm>

#include "runtime/env.h"

namespace tolvarek_desktop::logging {

namespace {
// One above the most severe level, so no event's level ever reaches it.
constexpr int kOff = static_cast<int>(Level::Error) + 1;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<int> parse_level(std::string_view s) {
  std::string l;
  for (char c : s) l.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  if (l == "trace") return static_cast<int>(Level::Trace);
  if (l == "debug") return static_cast<int>(Level::Debug);
  if (l == "info") return static_cast<int>(Level::Info);
  if (l == "warn") return static_cast<int>(Level::Warn);
  if (l == "error") return static_cast<int>(Level::Error);
  if (l == "off") return kOff;
  return std::nullopt;
}

// The "::" test keeps whole path segments: "net" covers "net" and "net::http" but not "network".
bool target_covers(std::string_view directive, std::string_view target) {
  if (target.size() < directive.size() || target.compare(0, directive.size(), directive) != 0) return false;
  return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
}
}  // namespace

// "info,net=debug" gives a default of Info, one target "net" at Debug and a minimum of Debug.
// Empty items between commas are skipped, but one bad directive rejects the whole text. When a
// target or the bare level is repeated, the last one counts.
std::optional<LevelFilter> LevelFilter::parse(std::string_view text) {
  LevelFilter f;
  bool any = false;
  while (true) {
    size_t comma = text.find(',');
    std::string_view d = trim(text.substr(0, comma));
    if (!d.empty()) {
      size_t eq = d.find('=');
      if (eq == std::string_view::npos) {
        auto lvl = parse_level(d);
        if (!lvl) return std::nullopt;
        f.default_min_ = *lvl;
      } else {
        std::string_view target = trim(d.substr(0, eq));
        auto lvl = parse_level(trim(d.substr(eq + 1)));
        if (!lvl || target.empty()) return std::nullopt;
        auto it =
            std::find_if(f.targets_.begin(), f.targets_.end(), [&](const Directive& x) { return x.target == target; });
        if (it != f.targets_.end()) it->min_level = *lvl;
        else f.targets_.push_back({std::string(target), *lvl});
      }
      any = true;
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (!any) return std::nullopt;
  // Directives covering the same target are prefixes of one another, so the longest is the most
  // specific and must come first.
  std::stable_sort(f.targets_.begin(), f.targets_.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  f.min_level_ = f.default_min_;
  for (const auto& d : f.targets_) f.min_level_ = std::min(f.min_level_, d.min_level);
  return f;
}

LevelFilter LevelFilter::info() { return *parse("info"); }

LevelFilter LevelFilter::from_env() {
  if (auto v = runtime::text_env(kLogFilterVariable))
    if (auto f = parse(*v)) return *f;
  return info();
}

// The first covering directive decides alone, even when it is stricter than the default: under
// "info,net=error" a Warn from "net" is refused.
bool LevelFilter::allows(Level level, std::string_view target) const {
  const int l = static_cast<int>(level);
  if (l < min_level_) return false;
  for (const auto& d : targets_)
    if (target_covers(d.target, target)) return l >= d.min_level;
  return l >= default_min_;
}

}  // namespace tolvarek_desktop::logging
