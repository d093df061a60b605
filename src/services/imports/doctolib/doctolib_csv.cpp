/*
 * Turns an appointment export in CSV into rows, and maps its French wording to fixed words such as
 * "completed" or "new_patient". `parse_doctolib_csv` resolves the columns once from the header,
 * then copies the cells of each record, interpreting only the duration and whether an upcoming row
 * has already started. Dates, times and statuses stay in the rows as text; the separate readers
 * and mappers interpret them when called. Those mappers fold case and outer blanks but keep
 * accents, so both spellings are listed wherever they matter.
 */
#include "services/imports/doctolib/doctolib_csv.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>

#include "domain/text.h"
#include "services/imports/common/date_parsing.h"

namespace tolvarek_desktop::services::doctolib_import {

namespace {

using Aliases = std::span<const std::string_view>;
namespace text = domain::text;

// Aliases are tried in order, so a bare heading such as "nom" serves only when no fuller one is
// present. The lookup lowers case but keeps accents, hence the doubled spellings.
constexpr std::array<std::string_view, 1> kAppointmentId{"id"};
constexpr std::array<std::string_view, 2> kStartDate{"date de début", "date de debut"};
constexpr std::array<std::string_view, 4> kStartTime{"début", "debut", "heure de début", "heure de debut"};
constexpr std::array<std::string_view, 4> kDuration{"durée du rdv", "duree du rdv", "durée", "duree"};
constexpr std::array<std::string_view, 1> kAgenda{"agenda"};
constexpr std::array<std::string_view, 2> kReason{"motif du rdv", "motif"};
constexpr std::array<std::string_view, 1> kNotes{"notes"};
constexpr std::array<std::string_view, 1> kStatus{"statut"};
constexpr std::array<std::string_view, 4> kPatientId{"doctolib patient id", "id patient", "patient id",
                                                     "identifiant patient"};
constexpr std::array<std::string_view, 3> kLastName{"nom du patient", "nom patient", "nom"};
constexpr std::array<std::string_view, 6> kFirstName{
    "prénom du patient", "prenom du patient", "prénom patient", "prenom patient", "prénom", "prenom"};
constexpr std::array<std::string_view, 4> kEmail{"email du patient", "email patient", "email", "e-mail"};
constexpr std::array<std::string_view, 8> kPhone{"téléphone portable",
                                                 "telephone portable",
                                                 "téléphone du patient",
                                                 "telephone du patient",
                                                 "téléphone patient",
                                                 "telephone patient",
                                                 "téléphone",
                                                 "telephone"};
constexpr std::array<std::string_view, 2> kSecondaryPhone{"téléphone secondaire", "telephone secondaire"};
constexpr std::array<std::string_view, 3> kBirthDate{"date de naissance du patient", "date de naissance patient",
                                                     "date de naissance"};
constexpr std::array<std::string_view, 2> kCivility{"civilité", "civilite"};
constexpr std::array<std::string_view, 3> kAddress{"adresse du patient", "adresse patient", "adresse"};
constexpr std::array<std::string_view, 3> kPostalCode{"code postal du patient", "code postal patient", "code postal"};
constexpr std::array<std::string_view, 3> kCity{"ville du patient", "ville patient", "ville"};
constexpr std::array<std::string_view, 1> kNewPatient{"nouveau patient"};
constexpr std::array<std::string_view, 1> kOnlineBooking{"rdv internet"};

// Column positions, found once per text. A plain index belongs to a required column and is set
// before any record is read; an empty optional marks a missing column, whose cells then read as
// absent.
struct Columns {
  std::optional<std::size_t> appointment_id;
  std::size_t date = 0, time = 0;
  std::optional<std::size_t> duration;
  std::size_t agenda = 0, reason = 0;
  std::optional<std::size_t> notes;
  std::size_t status = 0, patient_id = 0, last_name = 0, first_name = 0;
  std::optional<std::size_t> email, phone, secondary_phone, birth_date, civility, address, postal_code, city,
      new_patient, online_booking;
};

// The lookups in table order; the first missing required column ends them.
Checked<Columns> find_columns(const imports::HeaderMap& h) {
  Columns c;
  // Here a filled optional means failure, the reverse of `Checked`: the callers below return as
  // soon as they get one.
  const auto required = [&](std::size_t& slot, Aliases aliases) -> std::optional<ServiceError> {
    auto index = find_header_index(h, aliases);
    if (!index) return index.take_error();
    slot = index.value();
    return std::nullopt;
  };
  c.appointment_id = find_header_index_opt(h, kAppointmentId);
  if (auto e = required(c.date, kStartDate)) return *e;
  if (auto e = required(c.time, kStartTime)) return *e;
  c.duration = find_header_index_opt(h, kDuration);
  if (auto e = required(c.agenda, kAgenda)) return *e;
  if (auto e = required(c.reason, kReason)) return *e;
  c.notes = find_header_index_opt(h, kNotes);
  if (auto e = required(c.status, kStatus)) return *e;
  if (auto e = required(c.patient_id, kPatientId)) return *e;
  if (auto e = required(c.last_name, kLastName)) return *e;
  if (auto e = required(c.first_name, kFirstName)) return *e;
  c.email = find_header_index_opt(h, kEmail);
  c.phone = find_header_index_opt(h, kPhone);
  c.secondary_phone = find_header_index_opt(h, kSecondaryPhone);
  c.birth_date = find_header_index_opt(h, kBirthDate);
  c.civility = find_header_index_opt(h, kCivility);
  c.address = find_header_index_opt(h, kAddress);
  c.postal_code = find_header_index_opt(h, kPostalCode);
  c.city = find_header_index_opt(h, kCity);
  c.new_patient = find_header_index_opt(h, kNewPatient);
  c.online_booking = find_header_index_opt(h, kOnlineBooking);
  return c;
}

// The whole value must equal one of the words. The words are lower case, so the value has to be
// folded first.
bool either(std::string_view v, std::initializer_list<std::string_view> words) {
  for (const auto w : words) {
    if (v == w) return true;
  }
  return false;
}

// A match anywhere in the value counts, so "annulé" also catches "annulé par le patient".
bool contains_any(std::string_view v, std::initializer_list<std::string_view> words) {
  for (const auto w : words) {
    if (v.find(w) != std::string_view::npos) return true;
  }
  return false;
}

std::string folded(std::string_view s) { return text::to_lower(text::trim(s)); }

// A non-empty run of digits, one leading '+' allowed, that fits 32 bits.
std::optional<std::uint32_t> read_clock_number(std::string_view s) {
  // from_chars does not accept a plus sign, so it is removed here; a minus sign still fails
  // because the type is unsigned.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

// Rounds a decimal number to a whole one, halves away from zero: "45,5" becomes 45.5 and then 46.
// Text that is not entirely a number gives nothing. No range is imposed, so zero and negative
// values come back as they are.
std::optional<std::int64_t> parse_duration_cell(std::string_view cell) {
  std::string s(cell);
  for (char& c : s) {
    // A comma is a decimal mark here, not a thousands separator: "1,234" reads as 1.234 and rounds
    // to 1.
    if (c == ',') c = '.';
  }
  std::string_view v = s;
  bool negative = false;
  if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
    negative = v.front() == '-';
    v.remove_prefix(1);
  }
  // from_chars takes no sign of its own and nothing after the number.
  if (v.empty() || v.front() == '+' || v.front() == '-') return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
  if (end != v.data() + v.size()) return std::nullopt;
  // from_chars leaves `value` unchanged in this case, so an overflowing number would otherwise
  // read as 0. Infinity sends it to the limits below.
  if (ec == std::errc::result_out_of_range) {
    value = std::numeric_limits<double>::infinity();
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  if (negative) value = -value;
  // from_chars accepts the text "nan". It has to be caught here, since NaN fails both comparisons
  // below and its conversion to an integer is undefined.
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  // As a double this literal is 2^63, one more than the largest 64-bit integer, so the equal case
  // must be clamped too.
  if (rounded >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (rounded <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

// Gives all the rows, or the first header or parse error and no rows. An unreadable date or an
// unknown status does not stop it: the row keeps the text as written.
Checked<DoctolibScanResult> parse_doctolib_csv(std::string_view csv_content, const domain::Clock& clock) {
  // Taken once, so that every row is judged against the same moment.
  const auto now = practice_now(clock);
  // Filled by `on_header`, which succeeds before any record is handed over; `on_record` relies on
  // that when it dereferences this.
  std::optional<Columns> columns;
  DoctolibScanResult result;
  const auto on_header = [&](const imports::HeaderMap& headers) -> Checked<void> {
    auto found = find_columns(headers);
    if (!found) return found.take_error();
    columns = found.value();
    return {};
  };
  const auto on_record = [&](imports::CsvRecord&& record) {
    const Columns& c = *columns;
    const auto& cells = record.cells;
    DoctolibCsvRow row;
    row.row_num = record.row_num;
    row.agenda = imports::required_cell(cells, c.agenda);
    // Collects each agenda once, in order of first appearance. The comparison is exact, so two
    // names that differ only in case stay separate.
    if (!row.agenda.empty()) {
      bool known = false;
      for (const auto& a : result.agendas) known = known || a == row.agenda;
      if (!known) result.agendas.push_back(row.agenda);
    }
    row.phone = imports::optional_cell(cells, c.phone);
    // Steps in when the main cell is empty as well as when its column is missing, since both read
    // as absent.
    if (!row.phone) row.phone = imports::optional_cell(cells, c.secondary_phone);
    if (auto d = imports::optional_cell(cells, c.duration)) row.duration_min = parse_duration_cell(*d);
    row.statut = imports::required_cell(cells, c.status);
    row.date = imports::required_cell(cells, c.date);
    row.appointment_id = imports::optional_cell(cells, c.appointment_id);
    row.time = imports::required_cell(cells, c.time);
    // Counts the rows still marked upcoming whose start has passed, is exactly now or cannot be
    // read: `starts_ahead` is false for all three.
    if (is_upcoming_statut(row.statut) && !starts_ahead(row.date, row.time, now)) ++result.upcoming_rows;
    row.motif = imports::required_cell(cells, c.reason);
    row.notes = imports::optional_cell(cells, c.notes);
    row.patient_id = imports::required_cell(cells, c.patient_id);
    row.last_name = imports::required_cell(cells, c.last_name);
    row.first_name = imports::required_cell(cells, c.first_name);
    row.email = imports::optional_cell(cells, c.email);
    row.birth_date = imports::optional_cell(cells, c.birth_date);
    row.civilite = imports::optional_cell(cells, c.civility);
    row.address = imports::optional_cell(cells, c.address);
    row.postal_code = imports::optional_cell(cells, c.postal_code);
    row.city = imports::optional_cell(cells, c.city);
    row.new_patient = imports::optional_cell(cells, c.new_patient);
    row.online_booking = imports::optional_cell(cells, c.online_booking);
    result.rows.push_back(std::move(row));
  };
  if (auto read = imports::for_each_csv_record(csv_content, on_header, on_record); !read) return read.take_error();
  result.total_rows = result.rows.size();
  return result;
}

// Local wall-clock time, the form `read_export_start` also gives, so the two can be compared
// directly.
domain::LocalDateTime practice_now(const domain::Clock& clock) { return domain::local_at(clock.now()); }

// The separator picks a single form, with no second try: a slash means day first, so 04/25/2025 is
// refused here although `parse_date_multi_format` reads it. Without a slash the date must be year
// first, with dashes.
std::optional<domain::CivilDate> read_export_date(std::string_view s) {
  const std::string t = text::trim(s);
  if (t.find('/') != std::string::npos) return read_numeric_date(t, '/', false);
  return read_numeric_date(t, '-', true);
}

// An empty date is an error, but an empty time means midnight. Otherwise both sides of the "h" or
// ":" must be numbers: "9h30" and "09:30" both give 9:30, while "14h" fails for want of minutes
// and "24h00" because hours end at 23.
domain::Result<domain::LocalDateTime, DateTimeError> read_export_start(std::string_view date_text,
                                                                       std::string_view time_text) {
  const std::string d = text::trim(date_text);
  const std::string t = text::trim(time_text);
  if (d.empty()) return DateTimeError{"Date is empty"};
  const auto date = read_export_date(d);
  if (!date) return DateTimeError{"Invalid date '" + d + "', expected DD/MM/YYYY"};
  unsigned hour = 0, minute = 0;
  if (!t.empty()) {
    const DateTimeError time_error{"Invalid time '" + t + "', expected HHhmm"};
    std::size_t sep = t.find('h');
    if (sep == std::string::npos) sep = t.find(':');
    if (sep == std::string::npos) return time_error;
    const auto h = read_clock_number(std::string_view(t).substr(0, sep));
    const auto m = read_clock_number(std::string_view(t).substr(sep + 1));
    if (!h || !m || *h > 23 || *m > 59) return time_error;
    hour = *h;
    minute = *m;
  }
  return domain::LocalDateTime{*date, static_cast<int>(hour), static_cast<int>(minute), 0};
}

domain::Result<std::string, DateTimeError> parse_doctolib_datetime(std::string_view date_text,
                                                                   std::string_view time_text) {
  auto start = read_export_start(date_text, time_text);
  if (!start) return start.error();
  return domain::format_session_start(start.value());
}

// Strictly later than `now`. A row dated today without a time stands for midnight, so it is not
// ahead.
bool starts_ahead(std::string_view date_text, std::string_view time_text, const domain::LocalDateTime& now) {
  const auto start = read_export_start(date_text, time_text);
  return start && start.value() > now;
}

// Uses the lenient reader, so 25.04.1980 is accepted here though not as an appointment date. A
// two-digit year gives nothing, rather than a guessed century.
std::optional<std::string> parse_doctolib_birth_date(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string t = text::trim(*value);
  if (t.empty()) return std::nullopt;
  const auto date = parse_date_multi_format(t);
  if (!date) return std::nullopt;
  return domain::format_date(*date);
}

// The first test that matches decides, so their order is part of the mapping: a text with both
// "annulé" and "lapin" is cancelled. Nothing is returned only for a non-empty wording that no test
// knows.
std::optional<std::string> recognise_doctolib_status(std::string_view statut) {
  const std::string s = folded(statut);
  if (s.find("vu") != std::string::npos) return "completed";
  // Compared whole, because a search inside the text would also find "honoré" in "non honoré" and
  // turn a missed appointment into a completed one.
  if (either(s, {"honore", "honoré"})) return "completed";
  if (contains_any(s, {"absent non excusé", "absent non excuse"})) return "no_show";
  if (either(s, {"non honore non excuse", "non honoré non excusé"})) return "no_show";
  if (contains_any(s, {"absent excusé", "absent excuse", "annulé", "annule"})) return "cancelled";
  if (either(s, {"non honore excuse", "non honoré excusé"})) return "cancelled";
  // The export's other wordings of a missed appointment, with or without their accents.
  if (contains_any(s, {"absence non excus", "lapin"}) || either(s, {"non honore", "non honoré"})) return "no_show";
  // The stem covers "excusé", "excusée" and their unaccented forms. It cannot match "absence non
  // excusée", where "non" splits the phrase.
  if (contains_any(s, {"absence excus"})) return "cancelled";
  // Empty and upcoming statuses count as recognised, so `unknown_status_reason` stays silent about
  // them.
  if (s.empty() || is_upcoming_statut(s)) return "completed";
  return std::nullopt;
}

// An unknown wording also becomes "completed"; `unknown_status_reason` is what tells that fallback
// from a recognised status.
std::string map_doctolib_status(std::string_view statut) {
  return recognise_doctolib_status(statut).value_or("completed");
}

std::optional<std::string> unknown_status_reason(std::string_view statut) {
  if (recognise_doctolib_status(statut)) return std::nullopt;
  return "Unknown status: " + text::trim(statut);
}

namespace {
// An absent flag and any word outside this list both count as no.
bool is_yes(const std::optional<std::string>& flag) {
  return flag && either(folded(*flag), {"1", "true", "oui", "yes"});
}
}  // namespace

// The motive can only establish a new patient, never rule one out: "suivi" with the flag "oui"
// still gives "new_patient".
std::string map_doctolib_motive(std::string_view motif, const std::optional<std::string>& new_patient) {
  if (contains_any(folded(motif), {"première", "premiere", "nouveau patient", "initial"})) return "new_patient";
  return is_yes(new_patient) ? "new_patient" : "follow_up";
}

std::string map_doctolib_modality(const std::optional<std::string>& online_booking) {
  return is_yes(online_booking) ? "remote" : "in_person";
}

// Whole matches only, so any other title gives nothing instead of a guess.
std::optional<std::string> map_civilite_to_sex(std::string_view civilite) {
  const std::string s = folded(civilite);
  if (either(s, {"m", "m.", "mr", "mr.", "monsieur"})) return "M";
  if (either(s, {"mme", "mme.", "madame"})) return "F";
  return std::nullopt;
}

// Folds its argument itself, so it takes a raw cell as well as the already folded text that
// `recognise_doctolib_status` passes.
bool is_upcoming_statut(std::string_view statut) { return either(folded(statut), {"à venir", "a venir"}); }

}  // namespace tolvarek_desktop::services::doctolib_import
