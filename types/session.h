/*
 * Gives the session commands their arguments, replies and rows as plain structs, each paired with
 * a Record specialisation that lists its JSON keys. An argument comes in through json::Reader,
 * which runs read_record over that list; a reply goes out through json::Writer, which runs
 * write_record over the same list. No record here sets keys_sorted or absent_left_out, so replies
 * keep the order of the field list and write an empty optional as null. The structs hold values
 * without judging them: the type does not assure an accepted word, a well-formed date or an
 * existing id.
 */
#pragma once

// Session records: the list query, the create/edit/note inputs, the session as read by the form,
// the detail view and the list, its change timelines and the bulk-edit counts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "types/record.h"

namespace tolvarek_types {

// The argument `query` of list_sessions. Nothing is required; every filter that is set narrows
// the list.
struct SessionListQuery {
  // Both paging numbers are optional, so one that was not sent stays distinct from a sent 0, and
  // the command can choose its own default for it.
  std::optional<std::uint32_t> page;  // from 1
  std::optional<std::uint32_t> page_size;
  // Plain text, not an enum: the type lets other words through, so the code that sorts has to
  // decide what an unknown word means.
  std::optional<std::string> sort_by;     // "date" or "patient"
  std::optional<std::string> sort_order;  // "asc" or "desc"
  std::optional<std::string> modality;
  // Status, payment and billing are separate states with a filter each. Filters narrow together,
  // so setting two of them leaves the sessions that match both.
  std::optional<std::string> status;
  std::optional<std::string> payment_status;
  std::optional<std::string> billing_status;
  std::optional<std::string> email_status;  // "sent" or "not_sent" from the interface
  // The two bounds are independent, so a range may be open at either end: with date_from alone, no
  // end is set.
  std::optional<std::string> date_from;
  std::optional<std::string> date_to;
  std::optional<std::string> search;        // part of the patient's name
  // Text here but a real boolean in the next field, so the two filters are not sent alike: "yes"
  // for this one, true for the other.
  std::optional<std::string> has_mutuelle;  // "yes" or "no"
  // Has three states: empty does not filter, while false is a filter of its own. A bare `if
  // (has_remaining_mutuelle_slots)` is also true when false is held, so test for presence first
  // and then read the value.
  std::optional<bool> has_remaining_mutuelle_slots;
  // Empty, not 0, means that no particular patient was asked for.
  std::optional<std::int64_t> patient_id;
};
// The key text and the member pointer are independent. Renaming a member leaves the JSON as it is,
// while changing the text changes what the interface must send. Two members of the same type, such
// as date_from and date_to, could be swapped here without a compile error.
template <>
struct Record<SessionListQuery> {
  static constexpr std::string_view name = "SessionListQuery";
  // A positional array form takes its length from this list (field_count gives 15 here), so a key
  // inserted in the middle shifts the ones after it.
  static constexpr auto fields =
      std::tuple{json::field("page", &SessionListQuery::page),
                 json::field("page_size", &SessionListQuery::page_size),
                 json::field("sort_by", &SessionListQuery::sort_by),
                 json::field("sort_order", &SessionListQuery::sort_order),
                 json::field("modality", &SessionListQuery::modality),
                 json::field("status", &SessionListQuery::status),
                 json::field("payment_status", &SessionListQuery::payment_status),
                 json::field("billing_status", &SessionListQuery::billing_status),
                 json::field("email_status", &SessionListQuery::email_status),
                 json::field("date_from", &SessionListQuery::date_from),
                 json::field("date_to", &SessionListQuery::date_to),
                 json::field("search", &SessionListQuery::search),
                 json::field("has_mutuelle", &SessionListQuery::has_mutuelle),
                 json::field("has_remaining_mutuelle_slots", &SessionListQuery::has_remaining_mutuelle_slots),
                 json::field("patient_id", &SessionListQuery::patient_id)};
};

// The argument `input` of create_session.
struct CreateSessionInput {
  // The zeros give an object built in C++ a defined value. They are not declared as fallbacks for
  // missing keys: without missing_keys_take_defaults the reader calls read_record, not
  // read_record_with_defaults.
  std::int64_t patient_id = 0;
  std::string date_start;  // local wall-clock text; an empty text is the command's to refuse
  std::int64_t duration_min = 0;
  std::string modality;
  std::string motive;
  std::string status;
  std::string payment_status;
  // An empty optional, not 0, says that no tariff was given. The input carries the tariff's id and
  // no amount.
  std::optional<std::int64_t> tariff_id;
  std::optional<std::string> payment_method;
};
template <>
struct Record<CreateSessionInput> {
  static constexpr std::string_view name = "CreateSessionInput";
  static constexpr auto fields = std::tuple{json::field("patient_id", &CreateSessionInput::patient_id),
                                            json::field("date_start", &CreateSessionInput::date_start),
                                            json::field("duration_min", &CreateSessionInput::duration_min),
                                            json::field("modality", &CreateSessionInput::modality),
                                            json::field("motive", &CreateSessionInput::motive),
                                            json::field("status", &CreateSessionInput::status),
                                            json::field("payment_status", &CreateSessionInput::payment_status),
                                            json::field("tariff_id", &CreateSessionInput::tariff_id),
                                            json::field("payment_method", &CreateSessionInput::payment_method)};
};

// The argument `input` of update_session: the session to edit, then the whole session.
struct UpdateSessionInput {
  // Picks the session. The nine fields after it match CreateSessionInput in name, type and order,
  // but neither struct derives from the other, so a field wanted in both must be added to both
  // structs and both lists.
  std::int64_t id = 0;
  std::int64_t patient_id = 0;
  std::string date_start;
  std::int64_t duration_min = 0;
  std::string modality;
  std::string motive;
  std::string status;
  std::string payment_status;
  // std::optional has a single empty state, so the command cannot tell a tariff that was left out
  // from one that was cleared. A caller that wants to keep the tariff sends its id again; the same
  // goes for payment_method.
  std::optional<std::int64_t> tariff_id;
  std::optional<std::string> payment_method;
};
template <>
struct Record<UpdateSessionInput> {
  static constexpr std::string_view name = "UpdateSessionInput";
  // Starting with `id` moves the shared keys one place: patient_id is first in CreateSessionInput
  // and second here, which matters to a positional array.
  static constexpr auto fields = std::tuple{json::field("id", &UpdateSessionInput::id),
                                            json::field("patient_id", &UpdateSessionInput::patient_id),
                                            json::field("date_start", &UpdateSessionInput::date_start),
                                            json::field("duration_min", &UpdateSessionInput::duration_min),
                                            json::field("modality", &UpdateSessionInput::modality),
                                            json::field("motive", &UpdateSessionInput::motive),
                                            json::field("status", &UpdateSessionInput::status),
                                            json::field("payment_status", &UpdateSessionInput::payment_status),
                                            json::field("tariff_id", &UpdateSessionInput::tariff_id),
                                            json::field("payment_method", &UpdateSessionInput::payment_method)};
};

// The argument `input` of update_session_note; the text replaces the stored note.
struct UpdateSessionNoteInput {
  // The session is named session_id here but `id` in UpdateSessionInput, so the two inputs cannot
  // share one JSON object shape.
  std::int64_t session_id = 0;
  // Holds the complete new text: sending just an added paragraph would lose the rest of the note.
  // The member is not optional, so an empty text means an empty note, not "no change".
  std::string content_raw;
};
template <>
struct Record<UpdateSessionNoteInput> {
  static constexpr std::string_view name = "UpdateSessionNoteInput";
  static constexpr auto fields = std::tuple{json::field("session_id", &UpdateSessionNoteInput::session_id),
                                            json::field("content_raw", &UpdateSessionNoteInput::content_raw)};
};

// The session as the session form reads it.
struct SessionDetail {
  std::int64_t id = 0;
  std::int64_t patient_id = 0;
  // The `h` is a literal letter and there are no seconds or offset: half past two in the afternoon
  // ends in "T14h30". A parser that expects a colon does not accept it. The parts are zero-padded,
  // so with four-digit years comparing the texts also compares the times.
  std::string date_start;  // "%Y-%m-%dT%Hh%M", local
  std::int64_t duration_min = 0;
  std::string modality;
  std::string motive;
  std::string status;
  std::string payment_status;
  std::optional<std::int64_t> tariff_id;
  // Optional apart from tariff_amount_minor: nothing in the struct ties the two, so code that
  // fills one has to fill the other as well.
  std::optional<double> tariff_amount;  // currency units
  // Integers add up exactly, while doubles may not (0.1 + 0.2 is not equal to 0.3), so totals are
  // better built from this field than from tariff_amount.
  std::optional<std::int64_t> tariff_amount_minor;
  // Not optional, so the key holds a text even when both amounts are null.
  std::string currency;
  std::optional<std::string> payment_method;
};
template <>
struct Record<SessionDetail> {
  static constexpr std::string_view name = "SessionDetail";
  static constexpr auto fields = std::tuple{json::field("id", &SessionDetail::id),
                                            json::field("patient_id", &SessionDetail::patient_id),
                                            json::field("date_start", &SessionDetail::date_start),
                                            json::field("duration_min", &SessionDetail::duration_min),
                                            json::field("modality", &SessionDetail::modality),
                                            json::field("motive", &SessionDetail::motive),
                                            json::field("status", &SessionDetail::status),
                                            json::field("payment_status", &SessionDetail::payment_status),
                                            json::field("tariff_id", &SessionDetail::tariff_id),
                                            json::field("tariff_amount", &SessionDetail::tariff_amount),
                                            json::field("tariff_amount_minor", &SessionDetail::tariff_amount_minor),
                                            json::field("currency", &SessionDetail::currency),
                                            json::field("payment_method", &SessionDetail::payment_method)};
};

// The session with its patient, tariff, billing and e-mail state (session detail view).
struct SessionProfile {
  std::int64_t id = 0;
  std::int64_t patient_id = 0;
  // This view carries no separate first and last name; SessionListItem has them beside the display
  // name.
  std::string patient_display_name;  // preferred or first name, a blank, the last name
  std::string date_start;
  std::int64_t duration_min = 0;
  std::string modality;
  std::string motive;
  std::string status;
  std::string payment_status;
  // The billing, e-mail and invoice fields are each optional on their own. The interface receives
  // the key with null when one is empty, so it tests the value, not whether the key exists.
  std::optional<std::string> billing_status;
  std::optional<std::string> email_status;
  std::optional<std::string> email_sent_at;
  std::optional<std::string> email_recipient;
  std::optional<std::string> invoice_number;
  std::optional<std::string> invoice_file_path;
  std::optional<std::int64_t> tariff_id;
  std::optional<std::string> tariff_label;
  std::optional<double> tariff_amount;
  // Separate from the tariff: a session with a tariff of 60 that is not yet invoiced has
  // tariff_amount 60.0 and null here. Null is not 0, which would be a billed amount of nothing.
  std::optional<double> billed_amount;  // null until invoiced
  std::optional<std::int64_t> tariff_amount_minor;
  std::optional<std::int64_t> billed_amount_minor;
  std::string currency;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> payment_method;
  // Set while an invoice e-mail is being sent; still set afterwards, the send's outcome is unknown.
  std::optional<std::string> email_attempt_started_at;
};
template <>
struct Record<SessionProfile> {
  static constexpr std::string_view name = "SessionProfile";
  // Reading and writing know a member through this list alone. A member added to the struct but
  // not here still compiles, yet it is neither read nor written.
  static constexpr auto fields =
      std::tuple{json::field("id", &SessionProfile::id),
                 json::field("patient_id", &SessionProfile::patient_id),
                 json::field("patient_display_name", &SessionProfile::patient_display_name),
                 json::field("date_start", &SessionProfile::date_start),
                 json::field("duration_min", &SessionProfile::duration_min),
                 json::field("modality", &SessionProfile::modality),
                 json::field("motive", &SessionProfile::motive),
                 json::field("status", &SessionProfile::status),
                 json::field("payment_status", &SessionProfile::payment_status),
                 json::field("billing_status", &SessionProfile::billing_status),
                 json::field("email_status", &SessionProfile::email_status),
                 json::field("email_sent_at", &SessionProfile::email_sent_at),
                 json::field("email_recipient", &SessionProfile::email_recipient),
                 json::field("invoice_number", &SessionProfile::invoice_number),
                 json::field("invoice_file_path", &SessionProfile::invoice_file_path),
                 json::field("tariff_id", &SessionProfile::tariff_id),
                 json::field("tariff_label", &SessionProfile::tariff_label),
                 json::field("tariff_amount", &SessionProfile::tariff_amount),
                 json::field("billed_amount", &SessionProfile::billed_amount),
                 json::field("tariff_amount_minor", &SessionProfile::tariff_amount_minor),
                 json::field("billed_amount_minor", &SessionProfile::billed_amount_minor),
                 json::field("currency", &SessionProfile::currency),
                 json::field("created_at", &SessionProfile::created_at),
                 json::field("updated_at", &SessionProfile::updated_at),
                 json::field("payment_method", &SessionProfile::payment_method),
                 json::field("email_attempt_started_at", &SessionProfile::email_attempt_started_at)};
};

// One row of the session list. Unlike SessionDetail, `motive` comes before `modality`.
struct SessionListItem {
  // The same value that SessionDetail and SessionProfile call `id`; code that moves from a row to
  // either of them has to match the two names.
  std::int64_t session_id = 0;
  std::int64_t patient_id = 0;
  std::string patient_display_name;
  // Sent beside the display name so that nobody has to split it: cutting at the first blank goes
  // wrong when a first name contains one.
  std::string patient_first_name;  // preferred first name, else first name
  std::string patient_last_name;
  std::string date_start;
  std::int64_t duration_min = 0;
  std::string motive;
  std::string modality;
  std::string status;
  std::string payment_status;
  std::optional<std::string> billing_status;
  std::optional<std::string> email_status;
  std::optional<std::string> email_sent_at;
  std::optional<std::string> invoice_number;
  std::optional<std::string> invoice_file_path;
  std::optional<std::int64_t> tariff_id;
  std::optional<std::string> tariff_label;
  std::optional<double> tariff_amount;
  std::optional<std::int64_t> tariff_amount_minor;
  // A row has no billed_amount in currency units, unlike SessionProfile, so a list that shows the
  // billed sum has to derive it from this integer and `currency`.
  std::optional<std::int64_t> billed_amount_minor;
  std::string currency;
  std::optional<std::string> payment_method;
  // Set while an invoice e-mail is being sent; still set afterwards, the send's outcome is unknown.
  std::optional<std::string> email_attempt_started_at;
};
template <>
struct Record<SessionListItem> {
  static constexpr std::string_view name = "SessionListItem";
  // The keys go out in the order of this tuple, not of the struct, so moving a member above
  // changes nothing in the JSON until its line here moves too.
  static constexpr auto fields =
      std::tuple{json::field("session_id", &SessionListItem::session_id),
                 json::field("patient_id", &SessionListItem::patient_id),
                 json::field("patient_display_name", &SessionListItem::patient_display_name),
                 json::field("patient_first_name", &SessionListItem::patient_first_name),
                 json::field("patient_last_name", &SessionListItem::patient_last_name),
                 json::field("date_start", &SessionListItem::date_start),
                 json::field("duration_min", &SessionListItem::duration_min),
                 json::field("motive", &SessionListItem::motive),
                 json::field("modality", &SessionListItem::modality),
                 json::field("status", &SessionListItem::status),
                 json::field("payment_status", &SessionListItem::payment_status),
                 json::field("billing_status", &SessionListItem::billing_status),
                 json::field("email_status", &SessionListItem::email_status),
                 json::field("email_sent_at", &SessionListItem::email_sent_at),
                 json::field("invoice_number", &SessionListItem::invoice_number),
                 json::field("invoice_file_path", &SessionListItem::invoice_file_path),
                 json::field("tariff_id", &SessionListItem::tariff_id),
                 json::field("tariff_label", &SessionListItem::tariff_label),
                 json::field("tariff_amount", &SessionListItem::tariff_amount),
                 json::field("tariff_amount_minor", &SessionListItem::tariff_amount_minor),
                 json::field("billed_amount_minor", &SessionListItem::billed_amount_minor),
                 json::field("currency", &SessionListItem::currency),
                 json::field("payment_method", &SessionListItem::payment_method),
                 json::field("email_attempt_started_at", &SessionListItem::email_attempt_started_at)};
};

// The reply of list_sessions.
struct SessionListResult {
  // Holds the rows of the current page, so its size is not the number of matches.
  std::vector<SessionListItem> items;
  // With 45 matches and a page_size of 20 there are three pages, the last with 5 rows, and total
  // stays 45 on each of them.
  std::uint64_t total = 0;  // matches over all pages
  // Starts at 0, which is no page number since the query counts from 1; the command has to set it.
  std::uint32_t page = 0;
  // Can differ from the size in the query, so compute the number of pages from this value and not
  // from the requested one.
  std::uint32_t page_size = 0;  // rows per page actually applied
};
template <>
struct Record<SessionListResult> {
  static constexpr std::string_view name = "SessionListResult";
  // The rows are written through SessionListItem's own record, and a list without matches becomes
  // an empty array, not null.
  static constexpr auto fields = std::tuple{
      json::field("items", &SessionListResult::items), json::field("total", &SessionListResult::total),
      json::field("page", &SessionListResult::page), json::field("page_size", &SessionListResult::page_size)};
};

// One delivery attempt of the session's invoice e-mail.
struct SessionEmailEvent {
  // Identifies the attempt, not the session: when an e-mail is tried again, several events share
  // one session_id.
  std::int64_t id = 0;
  std::int64_t session_id = 0;
  std::optional<std::string> job_id;
  std::string delivery_status;  // "completed" or "failed"
  std::optional<std::string> recipient;
  // The struct does not tie this to delivery_status, so code that shows a "failed" event must cope
  // with a null message.
  std::optional<std::string> error_message;
  // Not optional, so a "failed" event has this key too. Its presence does not prove a delivery;
  // delivery_status tells that.
  std::string sent_at;
  // Describes the e-mail, so it is not a number to add up over events: three sessions sent
  // together would report 3 each, and the sum of 9 counts neither e-mails nor sessions.
  std::uint64_t delivery_group_size = 0;  // sessions whose invoices went in the same e-mail
};
template <>
struct Record<SessionEmailEvent> {
  static constexpr std::string_view name = "SessionEmailEvent";
  static constexpr auto fields =
      std::tuple{json::field("id", &SessionEmailEvent::id),
                 json::field("session_id", &SessionEmailEvent::session_id),
                 json::field("job_id", &SessionEmailEvent::job_id),
                 json::field("delivery_status", &SessionEmailEvent::delivery_status),
                 json::field("recipient", &SessionEmailEvent::recipient),
                 json::field("error_message", &SessionEmailEvent::error_message),
                 json::field("sent_at", &SessionEmailEvent::sent_at),
                 json::field("delivery_group_size", &SessionEmailEvent::delivery_group_size)};
};

// One edit of a session.
struct SessionUpdateEvent {
  std::int64_t id = 0;
  std::int64_t session_id = 0;
  // Tells when the session changed, not what changed: the event carries no old or new values, so
  // an earlier state cannot be rebuilt from it.
  std::string updated_at;
};
template <>
struct Record<SessionUpdateEvent> {
  static constexpr std::string_view name = "SessionUpdateEvent";
  static constexpr auto fields =
      std::tuple{json::field("id", &SessionUpdateEvent::id), json::field("session_id", &SessionUpdateEvent::session_id),
                 json::field("updated_at", &SessionUpdateEvent::updated_at)};
};

// The reply of a bulk session edit.
struct BulkUpdateResult {
  // Both numbers are plain counts. They do not say which sessions were skipped or why, so a caller
  // that needs this has to read the sessions again.
  std::uint64_t updated = 0;
  std::uint64_t skipped = 0;  // requested sessions left unchanged
};
template <>
struct Record<BulkUpdateResult> {
  static constexpr std::string_view name = "BulkUpdateResult";
  static constexpr auto fields = std::tuple{json::field("updated", &BulkUpdateResult::updated),
                                            json::field("skipped", &BulkUpdateResult::skipped)};
};
}  // namespace tolvarek_types

// These lines keep including files from instantiating the codecs again. They must come after the
// field lists, because naming Reader<R> or Writer<R> checks that Record<R> has a name and fields,
// and at global scope, because the macro's names start from there. The reader's line covers
// reading from nlohmann::json; a read from another value type is instantiated where it is used.
TOLVAREK_EXTERN_RECORD(tolvarek_types::SessionListQuery);
TOLVAREK_EXTERN_RECORD(tolvarek_types::CreateSessionInput);
TOLVAREK_EXTERN_RECORD(tolvarek_types::UpdateSessionInput);
TOLVAREK_EXTERN_RECORD(tolvarek_types::UpdateSessionNoteInput);
TOLVAREK_EXTERN_RECORD(tolvarek_types::SessionDetail);
TOLVAREK_EXTERN_RECORD(tolvarek_types::SessionProfile);
TOLVAREK_EXTERN_RECORD(tolvarek_types::SessionListItem);
TOLVAREK_EXTERN_RECORD(tolvarek_types::SessionListResult);
TOLVAREK_EXTERN_RECORD(tolvarek_types::SessionEmailEvent);
TOLVAREK_EXTERN_RECORD(tolvarek_types::SessionUpdateEvent);
TOLVAREK_EXTERN_RECORD(tolvarek_types::BulkUpdateResult);
