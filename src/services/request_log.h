#pragma once

#include <string>
#include <string_view>

#include "logging/log.h"
#include "services/service_error.h"

namespace tolvarek_desktop::services {

// The log of one request: a fresh request id, then the events "<name> started" (info),
// "<name> failed" (error, the error's display text last) and "<name> succeeded" (at the level the
// caller chooses). Each event's own fields follow "request_id", in the order given. Health data
// never goes into these fields: identifiers and counts only.
class RequestLog {
 public:
  RequestLog(const char* target, std::string_view name, logging::Fields started = {});
  // The same under a request id given by the caller (a fresh one when it is empty).
  RequestLog(const char* target, std::string_view name, std::string request_id, logging::Fields started);

  // The lines of a request that carries no request id, under texts of its own ("<name> called"):
  // nothing is written at construction and no event has a "request_id" field.
  static RequestLog without_id(const char* target, std::string_view name);

  const std::string& request_id() const { return request_id_; }
  void failed(const ServiceError& error, logging::Fields fields = {}) const;
  // For the commands whose failures are plain texts: the text itself is the `error` field.
  void failed_text(std::string_view error, logging::Fields fields = {}) const;
  void succeeded(logging::Level level, logging::Fields fields = {}) const;
  // Any other event of the request: "<name><suffix>", e.g. " join error".
  void event(logging::Level level, std::string_view suffix, logging::Fields fields) const;

 private:
  struct NoId {};
  RequestLog(NoId, const char* target, std::string_view name) : target_(target), name_(name) {}

  const char* target_;
  std::string name_;
  std::string request_id_;
};

}  // namespace tolvarek_desktop::services
