#pragma once

// The diagnostics bundle as the page receives it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "types/record.h"

namespace tolvarek_types {

struct DiagnosticsBundle {
  std::uint32_t schema_version = 1;
  std::string diagnostics_path;
  std::vector<std::string> logs;  // the log files' names in the bundle
  std::string bundle_dir;
  // The folder as the file system names it (bundle_dir may have lost bytes that are not UTF-8);
  // not sent.
  std::filesystem::path bundle_path;
};
template <>
struct Record<DiagnosticsBundle> {
  static constexpr std::string_view name = "DiagnosticsBundle";
  static constexpr auto fields = std::tuple{json::field("schema_version", &DiagnosticsBundle::schema_version),
                                            json::field("diagnostics_path", &DiagnosticsBundle::diagnostics_path),
                                            json::field("logs", &DiagnosticsBundle::logs),
                                            json::field("bundle_dir", &DiagnosticsBundle::bundle_dir)};
};

}  // namespace tolvarek_types

TOLVAREK_EXTERN_RECORD(tolvarek_types::DiagnosticsBundle);
