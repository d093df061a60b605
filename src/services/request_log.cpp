/*
 * Each log line of a request goes through event(), which drops it when its level is disabled, puts
 * the request id in front of the caller's fields and hands the result to the logger. Nothing
 * changes after construction, so the lines of one request share the same name and id.
 */
#include "services/request_log.h"

#include <utility>

#include "crypto/uuid.h"

namespace tolvarek_desktop::services {

RequestLog::RequestLog(const char* target, std::string_view name, logging::Fields started)
    : RequestLog(target, name, std::string(), std::move(started)) {}

// The id is settled in the initialiser list, so the " started" line written from the body already
// carries it. The target is kept as a bare pointer and must outlive the object.
RequestLog::RequestLog(const char* target, std::string_view name, std::string request_id, logging::Fields started)
    : target_(target), name_(name), request_id_(request_id.empty() ? crypto::random_uuid_v4() : std::move(request_id)) {
  event(logging::Level::Info, " started", std::move(started));
}

RequestLog RequestLog::without_id(const char* target, std::string_view name) {
  return RequestLog(NoId{}, target, name);
}

void RequestLog::failed(const ServiceError& error, logging::Fields fields) const {
  // Checked here as well as in event(), so a disabled level skips building the error text.
  if (!logging::enabled(logging::Level::Error, target_)) return;
  fields.emplace_back("error", error.display());
  event(logging::Level::Error, " failed", std::move(fields));
}

void RequestLog::failed_text(std::string_view error, logging::Fields fields) const {
  if (!logging::enabled(logging::Level::Error, target_)) return;
  fields.emplace_back("error", std::string(error));
  event(logging::Level::Error, " failed", std::move(fields));
}

void RequestLog::succeeded(logging::Level level, logging::Fields fields) const {
  event(level, " succeeded", std::move(fields));
}

void RequestLog::event(logging::Level level, std::string_view suffix, logging::Fields fields) const {
  if (!logging::enabled(level, target_)) return;
  logging::Fields all;
  all.reserve(fields.size() + 1);
  if (!request_id_.empty()) all.emplace_back("request_id", request_id_);
  for (auto& field : fields) all.push_back(std::move(field));
  logging::emit(level, target_, name_ + std::string(suffix), std::move(all));
}

}  // namespace tolvarek_desktop::services
