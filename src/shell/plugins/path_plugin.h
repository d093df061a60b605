#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runtime/app_handle.h"

namespace tolvarek_desktop::shell {

// The interface's numbers for the base directories of "plugin:path|resolve_directory".
enum class BaseDirectory {
  Audio = 1,
  Cache = 2,
  Config = 3,
  Data = 4,
  LocalData = 5,
  Document = 6,
  Download = 7,
  Picture = 8,
  Public = 9,
  Video = 10,
  Resource = 11,
  Temp = 12,
  AppConfig = 13,
  AppData = 14,
  AppLocalData = 15,
  AppCache = 16,
  AppLog = 17,
  Desktop = 18,
  Executable = 19,
  Font = 20,
  Home = 21,
  Runtime = 22,
  Template = 23,
};

// Joins the parts with "/" and normalises the result lexically ("." dropped, ".." removes the
// previous part, repeated separators collapsed); "." when nothing is left. A part ending with a
// separator keeps it.
std::string join_paths(const std::vector<std::string>& parts);

struct DirectoryResult {
  std::optional<std::string> path;
  std::string error;  // when `path` is empty
};

// The directory for an interface number, from the XDG variables (empty or relative values count
// as unset) and the shell's application directories.
DirectoryResult resolve_base_directory(int directory, const runtime::AppHandle& app, const std::string& identifier);

}  // namespace tolvarek_desktop::shell
