#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/local_time.h"
#include "domain/result.h"
#include "services/imports/common/csv_table.h"
#include "services/service_error.h"

// Reading a Doctolib appointment export and the conversions of its French cell values. Pure
// functions; the only outside input is the practice's wall clock, read through a Clock.
namespace tolvarek_desktop::services::doctolib_import {

using imports::find_header_index;
using imports::find_header_index_opt;

// One appointment of the export; texts trimmed, optional fields never empty.
struct DoctolibCsvRow {
  std::uint64_t row_num = 0;
  std::optional<std::string> appointment_id;
  std::string date;
  std::string time;
  std::optional<std::int64_t> duration_min;
  std::string agenda;
  std::string motif;
  std::optional<std::string> notes;
  std::string statut;
  std::string patient_id;
  std::string last_name;
  std::string first_name;
  std::optional<std::string> email;
  std::optional<std::string> phone;
  std::optional<std::string> birth_date;
  std::optional<std::string> civilite;
  std::optional<std::string> address;
  std::optional<std::string> postal_code;
  std::optional<std::string> city;
  std::optional<std::string> new_patient;
  std::optional<std::string> online_booking;
};

struct DoctolibScanResult {
  std::vector<DoctolibCsvRow> rows;
  std::uint64_t total_rows = 0;
  std::vector<std::string> agendas;  // first appearance, compared byte for byte
  std::uint64_t upcoming_rows = 0;   // still "à venir" although their start has passed
};

Checked<DoctolibScanResult> parse_doctolib_csv(std::string_view csv_content,
                                               const domain::Clock& clock = domain::system_clock());

// The duration cell: ',' read as '.', a decimal number rounded half away from zero, saturated;
// absent when it is not a number.
std::optional<std::int64_t> parse_duration_cell(std::string_view cell);

// The practice's wall clock: the machine's zone, where the agenda's times are written. A UTC date
// would be a day off around midnight in Paris.
domain::LocalDateTime practice_now(const domain::Clock& clock = domain::system_clock());
// "%d/%m/%Y" when the trimmed text holds a '/', else "%Y-%m-%d"; the whole text must match.
std::optional<domain::CivilDate> read_export_date(std::string_view text);
// Why a date and time give no session start.
struct DateTimeError {
  std::string message;
};
// The appointment's start as a wall-clock time (an empty time is midnight), or the error message.
domain::Result<domain::LocalDateTime, DateTimeError> read_export_start(std::string_view date, std::string_view time);
// The session start "%Y-%m-%dT%Hh%M", or the error message.
domain::Result<std::string, DateTimeError> parse_doctolib_datetime(std::string_view date, std::string_view time);
// The start is still ahead of `now`: a planned session, whatever day it falls on. False when the
// date or the time does not read.
bool starts_ahead(std::string_view date, std::string_view time, const domain::LocalDateTime& now);
std::optional<std::string> parse_doctolib_birth_date(const std::optional<std::string>& text);
// The session status a Doctolib status stands for; absent for a non-empty wording it does not know.
std::optional<std::string> recognise_doctolib_status(std::string_view statut);
// recognise_doctolib_status, "completed" for an unknown wording.
std::string map_doctolib_status(std::string_view statut);
// Why a row's status cannot be imported, when it cannot.
std::optional<std::string> unknown_status_reason(std::string_view statut);
std::string map_doctolib_motive(std::string_view motif, const std::optional<std::string>& new_patient);
std::string map_doctolib_modality(const std::optional<std::string>& online_booking);
std::optional<std::string> map_civilite_to_sex(std::string_view civilite);
// "à venir" / "a venir", trimmed and lower-cased.
bool is_upcoming_statut(std::string_view statut);

}  // namespace tolvarek_desktop::services::doctolib_import
