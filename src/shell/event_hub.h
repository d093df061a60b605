#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarek_desktop::shell {

// Event names are short identifiers ("menu://about", "deep-link://new-url"): letters, digits
// and "-", "/", ":", "_".
bool is_valid_event_name(std::string_view name);

// Which page callbacks listen to which event, per web view (by its label). The page registers a
// callback with its bridge and subscribes that callback's id here; an emitted event becomes one
// small script per web view that calls the page's callbacks. Thread-safe.
class EventHub {
 public:
  // Returns the new subscription's id.
  std::uint64_t listen(const std::string& view_label, const std::string& event, std::int64_t handler);
  // False when nothing matched (already removed, or another view's subscription).
  bool unlisten(const std::string& view_label, const std::string& event, std::uint64_t event_id);
  // The page of this view was replaced: its callbacks are gone.
  void forget_view(const std::string& view_label);

  struct Delivery {
    std::string view_label;
    std::string script;  // to evaluate in the page's main world
  };
  // Scripts for every view listening to `event`, or only for `only_view` when given.
  std::vector<Delivery> deliveries(const std::string& event, const nlohmann::json& payload,
                                   const std::optional<std::string>& only_view = std::nullopt) const;

  std::size_t listener_count() const;

  // An event of this name emitted while nobody listens is kept (the last one) and handed to the
  // first subscription that comes; for events sent before any page runs (start-up migration).
  void hold_when_unheard(const std::string& event);
  // True when the event was kept.
  bool keep_if_held(const std::string& event, const nlohmann::json& payload);
  std::optional<nlohmann::json> take_held(const std::string& event);

 private:
  struct Listener {
    std::string view_label;
    std::string event;
    std::int64_t handler;
  };
  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Listener> listeners_;  // event id -> listener, in subscription order
  std::map<std::string, std::optional<nlohmann::json>> held_;
};

// The script that hands one event to the page's bridge: the payload travels as a JSON literal
// (ASCII only, so no character can end the literal early).
std::string event_delivery_script(const std::string& event, const nlohmann::json& payload,
                                  const std::vector<std::pair<std::int64_t, std::uint64_t>>& listeners);

}  // namespace tolvarek_desktop::shell
