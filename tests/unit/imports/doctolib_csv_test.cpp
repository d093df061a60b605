/*
 * Checks the layer that turns Doctolib's CSV text into typed rows, without a database. The first
 * two tests parse whole texts: one follows an awkward export down to single cells, the other pins
 * the error for each way a header or record can fail. The rest call the cell converters directly,
 * for durations, start times, statuses, motives, civility and birth dates. Many expectations are
 * exact strings, so changing a message or a stored code breaks them.
 */
#include <gtest/gtest.h>

#include <string>

#include "domain/local_time.h"
#include "services/imports/doctolib/doctolib_csv.h"
#include "services/imports/doctolib/doctolib_import.h"

using namespace tolvarek_desktop;
namespace dl = services::doctolib_import;

namespace {

const std::string kHeader = "Date de début;Début;Agenda;Motif;Statut;ID patient;Nom;Prénom";

TEST(DoctolibCsv, ReadsAnExportWithItsQuirks) {
  // BOM before an optional column, CRLF, a blank line, a quoted cell holding ';' and doubled
  // quotes, a short record, accents and no-break spaces around a cell.
  const std::string csv =
      "\xEF\xBB\xBFID;Date de début;Début;Durée;Agenda;Motif;Statut;ID patient;Nom;Prénom;Email;"
      "\"Téléphone portable, perso\";Téléphone secondaire;Téléphone;EMAIL\r\n"
      "a1;05/03/2024;09h30;45,5;Cabinet;\"Suivi; \"\"long\"\"\";Honoré;P1;\xC2\xA0martin\xC2\xA0;élodie;x@a;;"
      "06 11;  ;e@b\r\n"
      "\r\n"
      "a2;06/03/2024;10h00;abc;cabinet;Suivi;Vu;P2;Durand;Paul\r\n";
  // No delimiter is passed. The header has one comma, inside a quoted title, against fourteen ';',
  // so ';' is the one to expect.
  auto r = dl::parse_doctolib_csv(csv);
  ASSERT_TRUE(r) << r.error().message();
  const auto& s = r.value();
  ASSERT_EQ(s.total_rows, 2u);
  // Agenda names are told apart by case, so these two spellings stay two agendas.
  EXPECT_EQ(s.agendas, (std::vector<std::string>{"Cabinet", "cabinet"}));
  const auto& a = s.rows[0];
  EXPECT_EQ(a.row_num, 2u);
  EXPECT_FALSE(a.appointment_id.has_value());  // the BOM keeps "id" from matching
  EXPECT_EQ(a.motif, "Suivi; \"long\"");
  // The no-break spaces around the name are trimmed, but its case is left as in the file;
  // upper-casing the last name is not done at this stage.
  EXPECT_EQ(a.last_name, "martin");
  // "45,5" is read with a decimal comma and rounded to whole minutes.
  EXPECT_EQ(a.duration_min, 46);
  EXPECT_EQ(a.email, "e@b");    // the later of two "email" columns
  EXPECT_EQ(a.phone, "06 11");  // "téléphone" column blank: secondary phone
  const auto& b = s.rows[1];
  EXPECT_EQ(b.row_num, 3u);  // the blank line gives no record and no number
  // An unreadable duration such as "abc" leaves the field empty and does not refuse the row.
  EXPECT_FALSE(b.duration_min.has_value());
  // The second record ends at the first name, so the columns after it have no cell at all; that
  // reads as no value, not as an error.
  EXPECT_FALSE(b.email.has_value());
  EXPECT_FALSE(b.phone.has_value());
}

TEST(DoctolibCsv, MissingColumnsNameTheirAliasesInLookupOrder) {
  struct Case {
    std::string csv;
    const char* message;
  };
  // Only the first column that cannot be found is reported. In the third case the date header
  // matches despite its spaces and capitals, so the message moves on to the agenda. "Nom de
  // naissance" does not count as "nom": a header must match an alias whole. Row numbers count the
  // header as row 1, hence row 2 for the first data record, while a quote left open in the header
  // itself has its own message.
  const Case cases[] = {
      {"", "Required CSV column not found. Expected one of: date de début, date de debut"},
      {"Date debut;Début", "Required CSV column not found. Expected one of: date de début, date de debut"},
      {"  DATE DE DÉBUT ;Début;Motif", "Required CSV column not found. Expected one of: agenda"},
      {"Date de début;Début;Agenda;Motif;Statut;ID patient;Nom de naissance;Prénom",
       "Required CSV column not found. Expected one of: nom du patient, nom patient, nom"},
      {"Date de début;Début;Agenda;Motif;Statut;ID patient;Nom;Prénom\nx;\"open",
       "CSV parse error at row 2: quoted field opened on line 2 is never closed"},
      {"\"open", "Failed to read CSV headers: quoted field opened on line 1 is never closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.csv);
    auto r = dl::parse_doctolib_csv(c.csv);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), services::ServiceError::Kind::ValidationError);
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(DoctolibCsv, DurationCells) {
  struct Case {
    const char* cell;
    std::optional<std::int64_t> expected;
  };
  // The whole cell must be a number: "45 min" gives nothing, while exponents and a leading '+'
  // pass. Odd numbers are converted and not refused: "nan" becomes 0, and "1e400", too large for a
  // double, ends at the int64 maximum. A negative value comes through unchanged.
  const Case cases[] = {
      {"45", 45},   {"45,4", 45}, {"45,5", 46}, {"-10", -10},         {"abc", std::nullopt}, {"45 min", std::nullopt},
      {"1e2", 100}, {"+7", 7},    {"nan", 0},   {"1e400", INT64_MAX}, {"--1", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell);
    EXPECT_EQ(dl::parse_duration_cell(c.cell), c.expected);
  }
}

TEST(DoctolibCsv, StartTexts) {
  struct Case {
    const char* date;
    const char* time;
    const char* expected;  // or the error
    bool ok;
  };
  // Accepted starts come out in one zero-padded form, so "9h5" becomes "09h05" and an ISO date
  // gives the same text as a French one. An empty time means midnight, but "09h" without minutes
  // is refused. The separator is a lower-case 'h' or ':', with no spaces around it. Error texts
  // quote the cell as given.
  const Case cases[] = {
      {"05/03/2024", "9h5", "2024-03-05T09h05", true},
      {"05/03/2024", "", "2024-03-05T00h00", true},
      {"2024-03-05", "14:07", "2024-03-05T14h07", true},
      {" 5/3/2024 ", "+9h30", "2024-03-05T09h30", true},
      {"31/02/2024", "10h", "Invalid date '31/02/2024', expected DD/MM/YYYY", false},
      {"05/03/2024", "24h00", "Invalid time '24h00', expected HHhmm", false},
      {"05/03/2024", "09h", "Invalid time '09h', expected HHhmm", false},
      {"05/03/2024", "9:30:00", "Invalid time '9:30:00', expected HHhmm", false},
      {"05/03/2024", "09H30", "Invalid time '09H30', expected HHhmm", false},
      {"05/03/2024", "9 h 30", "Invalid time '9 h 30', expected HHhmm", false},
      {"  ", "10h", "Date is empty", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.date) + " " + c.time);
    auto r = dl::parse_doctolib_datetime(c.date, c.time);
    ASSERT_EQ(bool(r), c.ok);
    EXPECT_EQ(c.ok ? r.value() : r.error().message, c.expected);
  }
}

TEST(DoctolibCsv, CellConversions) {
  EXPECT_EQ(dl::map_doctolib_status("Vu"), "completed");
  EXPECT_EQ(dl::map_doctolib_status("Honoré"), "completed");
  EXPECT_EQ(dl::map_doctolib_status("Absent non excusé"), "no_show");
  EXPECT_EQ(dl::map_doctolib_status("Non honoré non excusé"), "no_show");
  EXPECT_EQ(dl::map_doctolib_status("Annulé par le patient"), "cancelled");
  EXPECT_EQ(dl::map_doctolib_status("NON HONORÉ EXCUSÉ"), "cancelled");
  // An upcoming appointment maps to completed here. What becomes of it in an import depends on its
  // date and on the action chosen for past rows, which this function does not receive.
  EXPECT_EQ(dl::map_doctolib_status("À venir"), "completed");
  EXPECT_EQ(dl::map_doctolib_status(""), "completed");
  EXPECT_EQ(dl::map_doctolib_motive("Première consultation", std::nullopt), "new_patient");
  // The second argument can make a visit a first one by itself: "Oui" overrides a motive that
  // would give follow_up.
  EXPECT_EQ(dl::map_doctolib_motive("Suivi", "Oui"), "new_patient");
  EXPECT_EQ(dl::map_doctolib_motive("Suivi", "non"), "follow_up");
  EXPECT_EQ(dl::map_doctolib_modality(" TRUE "), "remote");
  EXPECT_EQ(dl::map_doctolib_modality(std::nullopt), "in_person");
  EXPECT_EQ(dl::map_civilite_to_sex("Mme"), "F");
  EXPECT_EQ(dl::map_civilite_to_sex("M."), "M");
  EXPECT_EQ(dl::map_civilite_to_sex("Mlle"), std::nullopt);
  // A time after the date is cut off. An impossible day, as on the next line, gives no date
  // instead of an error.
  EXPECT_EQ(dl::parse_doctolib_birth_date(std::string("1985-04-12T00:00")), "1985-04-12");
  EXPECT_EQ(dl::parse_doctolib_birth_date(std::string("31/02/1985")), std::nullopt);
  EXPECT_EQ(dl::escape_name("a\tb\"c'\\ è\x01"), "a\\tb\\\"c\\'\\\\ \\u{e8}\\u{1}");
}

// The export's wordings of a missed appointment, accented or not and in any case; an empty status
// is a completed one, and any other wording is not known.
TEST(DoctolibCsv, AbsenceWordingsAndUnknownStatuses) {
  struct Case {
    const char* statut;
    std::optional<std::string> status;
  };
  // Spaces, case and accents are ignored, but extra words are not always: "Honoré en retard" is
  // unknown although "Honoré" is completed.
  const Case cases[] = {{"Absence excusée", "cancelled"},
                        {"absence excusee", "cancelled"},
                        {"ABSENCE EXCUSÉE", "cancelled"},
                        {"Absence non excusée", "no_show"},
                        {"absence non excusee", "no_show"},
                        {"Non honoré", "no_show"},
                        {" NON HONORE ", "no_show"},
                        {"Lapin", "no_show"},
                        {"lapin posé", "no_show"},
                        {"Honoré", "completed"},
                        {"À venir", "completed"},
                        {"a venir", "completed"},
                        {"", "completed"},
                        {"   ", "completed"},
                        {"Reporté", std::nullopt},
                        {"Confirmé", std::nullopt},
                        {"Honoré en retard", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statut);
    EXPECT_EQ(dl::recognise_doctolib_status(c.statut), c.status);
    // The mapping falls back to completed for a wording it does not know, so its result alone
    // cannot reveal an unknown status. Code that must refuse such a row has to ask
    // unknown_status_reason or recognise_doctolib_status.
    EXPECT_EQ(dl::map_doctolib_status(c.statut), c.status.value_or("completed"));
    EXPECT_EQ(dl::unknown_status_reason(c.statut).has_value(), !c.status.has_value());
  }
  EXPECT_EQ(dl::unknown_status_reason(" Reporté "), "Unknown status: Reporté");
}

}  // namespace
