/*
 * Keeps the table of page subscriptions and turns an event into scripts for the pages that listen.
 * deliveries picks the matching listeners, groups them by view and has event_delivery_script write
 * one script per view; running the scripts is the caller's task. The subscriptions and the held
 * payloads share one mutex that is not recursive, so a method holding it must not call another one
 * that locks.
 */
#include "shell/event_hub.h"

#include <cctype>

namespace tolvarek_desktop::shell {

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  }
  return true;
}

std::uint64_t EventHub::listen(const std::string& view_label, const std::string& event, std::int64_t handler) {
  std::lock_guard lock(mutex_);
  // Ids start at 1 and grow, so the map's id order is also the order in which a page's callbacks
  // are listed.
  std::uint64_t id = next_id_++;
  listeners_.emplace(id, Listener{view_label, event, handler});
  return id;
}

bool EventHub::unlisten(const std::string& view_label, const std::string& event, std::uint64_t event_id) {
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(event_id);
  if (it == listeners_.end() || it->second.view_label != view_label || it->second.event != event) return false;
  listeners_.erase(it);
  return true;
}

void EventHub::forget_view(const std::string& view_label) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const auto& entry) { return entry.second.view_label == view_label; });
}

std::vector<EventHub::Delivery> EventHub::deliveries(const std::string& event, const nlohmann::json& payload,
                                                     const std::optional<std::string>& only_view) const {
  std::map<std::string, std::vector<std::pair<std::int64_t, std::uint64_t>>> per_view;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, l] : listeners_) {
      if (l.event != event || (only_view && l.view_label != *only_view)) continue;
      per_view[l.view_label].emplace_back(l.handler, id);
    }
  }
  // The scripts are written after the lock is released, so a large payload does not keep listen
  // and unlisten waiting.
  std::vector<Delivery> out;
  for (auto& [label, list] : per_view) out.push_back({label, event_delivery_script(event, payload, list)});
  return out;
}

std::size_t EventHub::listener_count() const {
  std::lock_guard lock(mutex_);
  return listeners_.size();
}

void EventHub::hold_when_unheard(const std::string& event) {
  std::lock_guard lock(mutex_);
  // try_emplace leaves a payload already held in place when the name is registered again.
  held_.try_emplace(event);
}

bool EventHub::keep_if_held(const std::string& event, const nlohmann::json& payload) {
  std::lock_guard lock(mutex_);
  auto it = held_.find(event);
  if (it == held_.end()) return false;
  it->second = payload;
  return true;
}

std::optional<nlohmann::json> EventHub::take_held(const std::string& event) {
  std::lock_guard lock(mutex_);
  auto it = held_.find(event);
  if (it == held_.end() || !it->second) return std::nullopt;
  auto payload = std::move(it->second);
  // Moving from an optional leaves it engaged, so it is reset. The name stays in held_ and can
  // keep a later event.
  it->second.reset();
  return payload;
}

std::string event_delivery_script(const std::string& event, const nlohmann::json& payload,
                                  const std::vector<std::pair<std::int64_t, std::uint64_t>>& listeners) {
  nlohmann::json message = {{"event", event}, {"payload", payload}, {"listeners", nlohmann::json::array()}};
  for (const auto& [handler, id] : listeners) message["listeners"].push_back({handler, id});
  // With the replace handler, text that is not valid UTF-8 is written with a substitute character;
  // the default handler would throw.
  std::string literal = message.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  return "window.__TOLVAREK__&&window.__TOLVAREK__.__deliver(" + literal + ");";
}

}  // namespace tolvarek_desktop::shell
