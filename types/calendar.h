#pragma once

// Calendar records: the external agenda events that overlap a proposed session slot.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "types/record.h"

namespace tolvarek_types {

// A timed event of the external agenda, with its times as stored.
struct ConflictingEvent {
  std::string id;
  std::string summary;
  std::string dtstart;
  std::string dtend;
  std::optional<std::string> agenda_name;
};
template <>
struct Record<ConflictingEvent> {
  static constexpr std::string_view name = "ConflictingEvent";
  static constexpr auto fields =
      std::tuple{json::field("id", &ConflictingEvent::id), json::field("summary", &ConflictingEvent::summary),
                 json::field("dtstart", &ConflictingEvent::dtstart), json::field("dtend", &ConflictingEvent::dtend),
                 json::field("agenda_name", &ConflictingEvent::agenda_name)};
};

}  // namespace tolvarek_types

TOLVAREK_EXTERN_RECORD(tolvarek_types::ConflictingEvent);
