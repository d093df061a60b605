#pragma once

#include <string>
#include <string_view>

#include "domain/result.h"

namespace tolvarek_desktop::services {

// An absolute URL taken apart by libcurl's parser. `port` is the written port or the scheme's
// default; `url` is the parser's normalised form.
struct ParsedUrl {
  std::string url;
  std::string scheme;  // lower case
  std::string host;    // lower case
  std::string port;
  std::string path;
  std::string query;  // without "?"; empty when none
};

// Any scheme is accepted ("tolvarek://auth/callback" too). Failure: the parser's text.
domain::Result<ParsedUrl, std::string> parse_absolute_url(std::string_view text);

// True when both parse and have the same scheme, host and port. Schemes without a host (data:,
// file:, mailto:) have no origin to share and never match.
bool same_origin(std::string_view a, std::string_view b);

// Percent-encodes one path segment: only letters, digits and "-._~" stay as they are.
std::string encode_path_segment(std::string_view segment);

// Percent-encodes one query name or value: only letters, digits and "*-._" stay as they are; a
// blank becomes "+" when `blank_as_plus` (form bodies), else "%20".
std::string encode_query_component(std::string_view text, bool blank_as_plus);

}  // namespace tolvarek_desktop::services
