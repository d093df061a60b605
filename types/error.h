#pragma once

// The value a failed command's promise rejects with, for the commands whose failures are objects:
// one member, its key the failure's kind and its value the message, {"NotFound": "..."}. Its one
// key changes with the kind, so it has no field list: its writer is this one function, which
// `ui/src/ipc/errors.ts` reads back.

#include <nlohmann/json.hpp>

#include <string>

namespace tolvarek_types {

struct ErrorValue {
  std::string kind;  // "Database", "NotFound", "ValidationError", "Unauthorized", "Internal", "Io"
  std::string message;
};

inline nlohmann::ordered_json to_json(const ErrorValue& error) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out.get_ref<nlohmann::ordered_json::object_t&>().emplace_back(error.kind, error.message);
  return out;
}

}  // namespace tolvarek_types
