/*
 * Describes the calendar data as plain structs, each paired with a Record specialization that ties
 * JSON keys to members. Events arrive in the pull's reply with a nested agenda, and are listed
 * from the store in a flatter form with the agenda's name and color beside them. Conflicts set
 * such an event against a session, while the export records go the other way and carry session
 * slots out. The structs check nothing themselves: times are plain text, and the code that fills
 * them must keep them consistent.
 */
#pragma once

// Calendar records: the external agenda events pulled from the online service and stored, their
// conflicts with sessions, and the anonymous session slots pushed to the private feed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "types/record.h"

namespace tolvarek_types {

// A timed event of the external agenda, with its times as stored.
struct ConflictingEvent {
  std::string id;
  std::string summary;
  std::string dtstart;
  std::string dtend;
  // Empty when the event has no agenda name to show, which stays distinct from a name that is an
  // empty text.
  std::optional<std::string> agenda_name;
};
// The specialization must come before any use of the record, or the compiler would already have
// settled on the general template.
template <>
struct Record<ConflictingEvent> {
  static constexpr std::string_view name = "ConflictingEvent";
  // Keys are string literals separate from the member names, so renaming a member leaves the JSON
  // alone, while changing a key changes what the other side must send or expect. A member left out
  // of this tuple has no key here.
  static constexpr auto fields =
      std::tuple{json::field("id", &ConflictingEvent::id), json::field("summary", &ConflictingEvent::summary),
                 json::field("dtstart", &ConflictingEvent::dtstart), json::field("dtend", &ConflictingEvent::dtend),
                 json::field("agenda_name", &ConflictingEvent::agenda_name)};
};

// Display data of an external agenda, as the online service sends it.
struct ApiAgenda {
  // Both parts are optional, so an agenda with a name but no color can still be represented.
  std::optional<std::string> name;
  std::optional<std::string> color;
};
// Placed ahead of the event record below, which holds an agenda and so depends on this
// specialization.
template <>
struct Record<ApiAgenda> {
  static constexpr std::string_view name = "ApiAgenda";
  static constexpr auto fields =
      std::tuple{json::field("name", &ApiAgenda::name), json::field("color", &ApiAgenda::color)};
};

// One event of the pull's reply.
struct ApiCalendarEvent {
  std::string id;
  std::string agenda_id;
  std::string uid;
  std::string summary;
  std::string dtstart;
  std::string dtend;
  // False unless set, so an event counts as timed by default.
  bool all_day = false;
  // Optional here but plain text in the stored item, so code turning one into the other has to
  // choose a text when the reply gives none.
  std::optional<std::string> status;
  // Being optional keeps a missing sequence apart from a sequence of 0. The stored item below has
  // no such member.
  std::optional<std::int64_t> sequence;
  // Nested as received. The stored item has no agenda object, only the two optional texts
  // agenda_name and agenda_color.
  std::optional<ApiAgenda> agenda;
};
template <>
struct Record<ApiCalendarEvent> {
  static constexpr std::string_view name = "ApiCalendarEvent";
  static constexpr auto fields = std::tuple{json::field("id", &ApiCalendarEvent::id),
                                            json::field("agenda_id", &ApiCalendarEvent::agenda_id),
                                            json::field("uid", &ApiCalendarEvent::uid),
                                            json::field("summary", &ApiCalendarEvent::summary),
                                            json::field("dtstart", &ApiCalendarEvent::dtstart),
                                            json::field("dtend", &ApiCalendarEvent::dtend),
                                            json::field("all_day", &ApiCalendarEvent::all_day),
                                            json::field("status", &ApiCalendarEvent::status),
                                            json::field("sequence", &ApiCalendarEvent::sequence),
                                            json::field("agenda", &ApiCalendarEvent::agenda)};
};

// A stored external event, as the agenda screens list it.
struct ExternalCalendarEventItem {
  std::string id;
  std::string agenda_id;
  std::string uid;
  std::string summary;
  std::string dtstart;
  std::string dtend;
  bool all_day = false;
  // Always holds a text, possibly empty, unlike the optional status of the pull's event.
  std::string status;
  // Name and color are separately optional, mirroring the two optional parts of ApiAgenda, so a
  // screen must cope with either one missing.
  std::optional<std::string> agenda_name;
  std::optional<std::string> agenda_color;
};
template <>
struct Record<ExternalCalendarEventItem> {
  static constexpr std::string_view name = "ExternalCalendarEventItem";
  static constexpr auto fields = std::tuple{json::field("id", &ExternalCalendarEventItem::id),
                                            json::field("agenda_id", &ExternalCalendarEventItem::agenda_id),
                                            json::field("uid", &ExternalCalendarEventItem::uid),
                                            json::field("summary", &ExternalCalendarEventItem::summary),
                                            json::field("dtstart", &ExternalCalendarEventItem::dtstart),
                                            json::field("dtend", &ExternalCalendarEventItem::dtend),
                                            json::field("all_day", &ExternalCalendarEventItem::all_day),
                                            json::field("status", &ExternalCalendarEventItem::status),
                                            json::field("agenda_name", &ExternalCalendarEventItem::agenda_name),
                                            json::field("agenda_color", &ExternalCalendarEventItem::agenda_color)};
};

// The store's size, the last pull and whether the worker runs.
struct CalendarSyncStatus {
  // Empty by default, so a status without a recorded pull differs from one with a time. It is
  // independent of event_count, which starts at 0.
  std::optional<std::string> last_synced_at;
  std::int64_t event_count = 0;
  bool worker_running = false;
};
template <>
struct Record<CalendarSyncStatus> {
  static constexpr std::string_view name = "CalendarSyncStatus";
  static constexpr auto fields = std::tuple{json::field("last_synced_at", &CalendarSyncStatus::last_synced_at),
                                            json::field("event_count", &CalendarSyncStatus::event_count),
                                            json::field("worker_running", &CalendarSyncStatus::worker_running)};
};

// A recorded conflict joined with its session, patient and event.
struct CalendarConflictItem {
  std::int64_t session_id = 0;
  // The session comes as a start and a duration, the event as a start and an end. Comparing the
  // two needs the session's end to be worked out first.
  std::string session_date_start;
  std::int64_t session_duration_min = 0;
  std::string patient_display_name;
  // External events are identified by text, sessions by a number, so the two ids cannot be
  // interchanged.
  std::string external_event_id;
  std::string external_event_summary;
  std::string external_event_dtstart;
  std::string external_event_dtend;
  std::optional<std::string> external_event_agenda_name;
  // Starts false, so a conflict stays active unless the code that fills the item says otherwise.
  bool ignored = false;
};
template <>
struct Record<CalendarConflictItem> {
  static constexpr std::string_view name = "CalendarConflictItem";
  static constexpr auto fields =
      std::tuple{json::field("session_id", &CalendarConflictItem::session_id),
                 json::field("session_date_start", &CalendarConflictItem::session_date_start),
                 json::field("session_duration_min", &CalendarConflictItem::session_duration_min),
                 json::field("patient_display_name", &CalendarConflictItem::patient_display_name),
                 json::field("external_event_id", &CalendarConflictItem::external_event_id),
                 json::field("external_event_summary", &CalendarConflictItem::external_event_summary),
                 json::field("external_event_dtstart", &CalendarConflictItem::external_event_dtstart),
                 json::field("external_event_dtend", &CalendarConflictItem::external_event_dtend),
                 json::field("external_event_agenda_name", &CalendarConflictItem::external_event_agenda_name),
                 json::field("ignored", &CalendarConflictItem::ignored)};
};

// One anonymous busy slot of the private feed.
struct ExportSessionSlot {
  // The slot has no title, patient or session number, which is what keeps it anonymous. Any member
  // added here and listed in the record's fields would become part of the exported data.
  std::string uid;
  std::string dtstart;
  std::string dtend;
  std::string status;
};
template <>
struct Record<ExportSessionSlot> {
  static constexpr std::string_view name = "ExportSessionSlot";
  static constexpr auto fields =
      std::tuple{json::field("uid", &ExportSessionSlot::uid), json::field("dtstart", &ExportSessionSlot::dtstart),
                 json::field("dtend", &ExportSessionSlot::dtend), json::field("status", &ExportSessionSlot::status)};
};

// The online service's answer to a push.
struct ExportSessionsResponse {
  // Not optional, so the default is an empty text and the type alone does not tell a missing token
  // from an empty one.
  std::string ical_token;
};
template <>
struct Record<ExportSessionsResponse> {
  static constexpr std::string_view name = "ExportSessionsResponse";
  static constexpr auto fields = std::tuple{json::field("ical_token", &ExportSessionsResponse::ical_token)};
};

// Whether the feed is published, and its private address.
struct CalendarExportStatus {
  bool enabled = false;
  // Separate from the enabled flag: nothing here forces an address to be present when the feed is
  // enabled, so check both before using it.
  std::optional<std::string> ical_url;
};
template <>
struct Record<CalendarExportStatus> {
  static constexpr std::string_view name = "CalendarExportStatus";
  static constexpr auto fields = std::tuple{json::field("enabled", &CalendarExportStatus::enabled),
                                            json::field("ical_url", &CalendarExportStatus::ical_url)};
};

}  // namespace tolvarek_types

// These lines follow the specializations, outside the namespace and with full names. They leave
// the shared instantiation to the matching lines in calendar.cpp, so the two lists must stay in
// step.
TOLVAREK_EXTERN_RECORD(tolvarek_types::ConflictingEvent);
TOLVAREK_EXTERN_RECORD(tolvarek_types::ApiAgenda);
TOLVAREK_EXTERN_RECORD(tolvarek_types::ApiCalendarEvent);
TOLVAREK_EXTERN_RECORD(tolvarek_types::ExternalCalendarEventItem);
TOLVAREK_EXTERN_RECORD(tolvarek_types::CalendarSyncStatus);
TOLVAREK_EXTERN_RECORD(tolvarek_types::CalendarConflictItem);
TOLVAREK_EXTERN_RECORD(tolvarek_types::ExportSessionSlot);
TOLVAREK_EXTERN_RECORD(tolvarek_types::ExportSessionsResponse);
TOLVAREK_EXTERN_RECORD(tolvarek_types::CalendarExportStatus);
