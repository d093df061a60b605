/*
 * Turns release tags into comparable versions and orders them. Parsing peels the text from the
 * right, build then pre-release, so that what remains must be exactly three numbers. Any malformed
 * piece makes the whole parse return nullopt. Comparison relies on what parsing guarantees about
 * pre-release identifiers: non-empty, and without leading zeros when numeric.
 */
#include "services/updater/version.h"

#include <algorithm>
#include <charconv>

namespace tolvarek_desktop::services::updater {

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint64_t> number(std::string_view s) {
  // "0" passes, but "01" and the empty string are refused.
  if (!all_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // A value past 64 bits, such as 18446744073709551616, sets ec and is refused instead of
  // wrapping.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Keeps empty parts: "1..2" gives "1", "" and "2", and an empty input gives one empty part, which
// the callers then reject. The parts are views into `s`, so they must not outlive its text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

bool valid_identifier(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

}  // namespace

std::optional<ReleaseVersion> parse_release_version(std::string_view text) {
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  ReleaseVersion v;
  // The build is cut off first because it may itself contain '-': in "1.0.0+a-b" the dash belongs
  // to the build.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    std::string_view build = text.substr(plus + 1);
    for (auto id : split(build, '.'))
      if (!valid_identifier(id)) return std::nullopt;
    v.build = std::string(build);
    text = text.substr(0, plus);
  }
  // Only the first dash separates, so "1.0.0-alpha-1" has the single identifier "alpha-1".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto id : split(text.substr(dash + 1), '.')) {
      if (!valid_identifier(id) || (all_digits(id) && id.size() > 1 && id.front() == '0')) return std::nullopt;
      v.pre_release.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

int compare_release_versions(const ReleaseVersion& a, const ReleaseVersion& b) {
  auto cmp = [](std::uint64_t x, std::uint64_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // A pre-release comes before its release.
  if (a.pre_release.empty() || b.pre_release.empty())
    return a.pre_release.empty() == b.pre_release.empty() ? 0 : (a.pre_release.empty() ? 1 : -1);
  std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& x = a.pre_release[i];
    const std::string& y = b.pre_release[i];
    // Numeric identifiers stay strings, so their length is not bound to 64 bits: "2" sorts before
    // "11" because it is shorter.
    bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      // Equal-length digit strings without leading zeros order as numbers.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (int c = x.compare(y)) return c < 0 ? -1 : 1;
    } else if (xn != yn) {
      return xn ? -1 : 1;  // numeric identifiers come first
    } else if (int c = x.compare(y)) {
      return c < 0 ? -1 : 1;
    }
  }
  // With a shared prefix equal, the longer list is newer: "beta" comes before "beta.1".
  return cmp(a.pre_release.size(), b.pre_release.size());
}

}  // namespace tolvarek_desktop::services::updater
