/*
 * Checks how words found in a Doctolib export are turned into the program's own values. The plain
 * tests pass literal text straight to the mapping functions and to the CSV parser, so they need no
 * database. The fixture tests send a whole CSV through the import command and then read the
 * session table back, because the final status also depends on whether the appointment's day has
 * passed. Tables of cases drive most checks, with SCOPED_TRACE naming the entry that failed.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "imports/import_fixture.h"
#include "services/imports/doctolib/doctolib_csv.h"

// Every wording the export uses for a status, a motive, a civility and a yes/no flag, each with and
// without its accents; and what an appointment still to come becomes, whatever its wording.
namespace {

using nlohmann::json;
namespace dl = tolvarek_desktop::services::doctolib_import;

// The recogniser sees only the wording, not the date, so "À venir" gives completed here; the
// import decides later what becomes of such a row.
TEST(DoctolibWordings, EveryStatusWordingAccentedOrNot) {
  struct Case {
    const char* statut;
    // Empty means the wording is not recognised, as for a bare "Excusé", which does not say what
    // was excused.
    std::optional<std::string> status;
  };
  // Several wordings contain others with a different result, so these entries guard precedence:
  // "Honoré" is completed, "Non honoré" is no_show, "Non honoré excusé" is cancelled and "Non
  // honoré non excusé" is no_show again. A new rule that looks for a shorter wording first would
  // break one of them.
  const Case cases[] = {
      {"Vu", "completed"},
      {"Honoré", "completed"},
      {"Honore", "completed"},
      {"Absent non excusé", "no_show"},
      {"Absent non excuse", "no_show"},
      {"Non honoré non excusé", "no_show"},
      {"Non honore non excuse", "no_show"},
      {"Absent excusé", "cancelled"},
      {"Absent excuse", "cancelled"},
      {"ABSENT EXCUSE", "cancelled"},
      {"Annulé", "cancelled"},
      {"Annule par le praticien", "cancelled"},
      {"Non honoré excusé", "cancelled"},
      {"Non honore excuse", "cancelled"},
      {"Absence non excusée", "no_show"},
      {"Lapin", "no_show"},
      {"Non honoré", "no_show"},
      {"Non honore", "no_show"},
      {"Absence excusée", "cancelled"},
      {"À venir", "completed"},
      {"A venir", "completed"},
      {"Excusé", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statut);
    EXPECT_EQ(dl::recognise_doctolib_status(c.statut), c.status);
  }
}

TEST(DoctolibWordings, MotivesCivilitiesAndFlags) {
  struct Motive {
    const char* motif;
    std::optional<std::string> new_patient;
    const char* motive;
  };
  // Either source is enough: the motive's wording with no flag, or a positive flag beside an
  // ordinary motive. "Suivi" with "1" is a new patient, while "Suivi" with "0" or with no flag is
  // a follow-up.
  const Motive motives[] = {{"Première consultation", std::nullopt, "new_patient"},
                            {"premiere consultation", std::nullopt, "new_patient"},
                            {"Nouveau patient", std::nullopt, "new_patient"},
                            {"Bilan initial", std::nullopt, "new_patient"},
                            {"Suivi", "1", "new_patient"},
                            {"Suivi", "true", "new_patient"},
                            {"Suivi", "Oui", "new_patient"},
                            {"Suivi", "YES", "new_patient"},
                            {"Suivi", "0", "follow_up"},
                            {"Suivi", std::nullopt, "follow_up"}};
  for (const auto& m : motives) {
    SCOPED_TRACE(std::string(m.motif) + " / " + m.new_patient.value_or("-"));
    EXPECT_EQ(dl::map_doctolib_motive(m.motif, m.new_patient), m.motive);
  }
  for (const char* flag : {"1", "true", "oui", "yes"}) {
    SCOPED_TRACE(flag);
    EXPECT_EQ(dl::map_doctolib_modality(std::string(flag)), "remote");
  }
  EXPECT_EQ(dl::map_doctolib_modality(std::string("non")), "in_person");

  struct Civility {
    const char* civilite;
    std::optional<std::string> sex;
  };
  // "Mlle" maps to no sex at all, so callers must cope with an empty result even for a civility in
  // common use.
  const Civility civilities[] = {{"M", "M"},   {"m.", "M"},   {"Mr", "M"},     {"MR.", "M"},          {"Monsieur", "M"},
                                 {"Mme", "F"}, {"mme.", "F"}, {"Madame", "F"}, {"Mlle", std::nullopt}};
  for (const auto& c : civilities) {
    SCOPED_TRACE(c.civilite);
    EXPECT_EQ(dl::map_civilite_to_sex(c.civilite), c.sex);
  }
}

// Each of a column's names is read, the unaccented and the longer ones as well as the usual one.
TEST(DoctolibWordings, EveryColumnName) {
  struct Case {
    const char* header;  // replaces one column name of the base header
    const char* usual;
  };
  const Case cases[] = {{"Date de debut", "Date de début"},
                        {"Heure de début", "Début"},
                        {"heure de debut", "Début"},
                        {"Debut", "Début"},
                        {"Motif du RDV", "Motif"},
                        {"Doctolib patient ID", "ID patient"},
                        {"Patient ID", "ID patient"},
                        {"Identifiant patient", "ID patient"},
                        {"Nom du patient", "Nom"},
                        {"Nom patient", "Nom"},
                        {"Prénom du patient", "Prénom"},
                        {"prenom du patient", "Prénom"},
                        {"Prénom patient", "Prénom"},
                        {"Prenom patient", "Prénom"},
                        {"Prenom", "Prénom"}};
  const std::string base = "Date de début;Début;Agenda;Motif;Statut;ID patient;Nom;Prénom";
  const std::string cells = "05/03/2024;9h00;Cabinet;Suivi;Vu;P1;Durand;Paul";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    // The last occurrence: "Nom" and "Début" are also inside other names of the base header.
    std::string header = base;
    // The leading separator ties the match to the start of a column name, so "Nom" cannot match
    // inside "Prénom". The first column has no separator before it; "Date de début" is therefore
    // not found and falls back to position 0.
    const auto at = header.rfind(std::string(";") + c.usual);
    const auto start = at == std::string::npos ? 0 : at + 1;
    // Position 0 is also what a usual name missing from the base header would give. This
    // comparison stops the test on such a table mistake before the wrong column is overwritten.
    ASSERT_EQ(header.compare(start, std::string(c.usual).size(), c.usual), 0);
    header.replace(start, std::string(c.usual).size(), c.header);
    auto parsed = dl::parse_doctolib_csv(header + "\n" + cells + "\n");
    ASSERT_TRUE(parsed) << parsed.error().display();
    ASSERT_EQ(parsed.value().rows.size(), 1u);
    const auto& r = parsed.value().rows[0];
    // Joining the fields checks in one go that each cell reached its own field. Date and time are
    // expected exactly as written in the file, since the parser does not convert them.
    EXPECT_EQ(r.date + "|" + r.time + "|" + r.motif + "|" + r.patient_id + "|" + r.last_name + "|" + r.first_name,
              "05/03/2024|9h00|Suivi|P1|Durand|Paul");
  }

  struct Optional {
    const char* header;
    const char* value;
    // A pointer to member lets one loop check a different field of the parsed row for each header.
    std::optional<std::string> dl::DoctolibCsvRow::*field;
  };
  const Optional optionals[] = {{"Email du patient", "a@example.org", &dl::DoctolibCsvRow::email},
                                {"E-mail", "a@example.org", &dl::DoctolibCsvRow::email},
                                {"Téléphone portable", "0611", &dl::DoctolibCsvRow::phone},
                                {"telephone du patient", "0611", &dl::DoctolibCsvRow::phone},
                                {"Telephone", "0611", &dl::DoctolibCsvRow::phone},
                                {"Date de naissance du patient", "01/02/1990", &dl::DoctolibCsvRow::birth_date},
                                {"Civilite", "Mme", &dl::DoctolibCsvRow::civilite},
                                {"Adresse patient", "1 rue", &dl::DoctolibCsvRow::address},
                                {"Code postal du patient", "75001", &dl::DoctolibCsvRow::postal_code},
                                {"Ville patient", "Paris", &dl::DoctolibCsvRow::city},
                                {"Nouveau patient", "oui", &dl::DoctolibCsvRow::new_patient},
                                {"RDV internet", "oui", &dl::DoctolibCsvRow::online_booking}};
  for (const auto& o : optionals) {
    SCOPED_TRACE(o.header);
    // The base header has none of these columns, so the name and its value are appended as a ninth
    // column and the eight usual cells keep their places.
    auto parsed = dl::parse_doctolib_csv(base + ";" + o.header + "\n" + cells + ";" + o.value + "\n");
    ASSERT_TRUE(parsed) << parsed.error().display();
    ASSERT_EQ(parsed.value().rows.size(), 1u);
    EXPECT_EQ(parsed.value().rows[0].*o.field, std::optional<std::string>(o.value));
  }
  // Durations are kept out of the table above because duration_min is compared as a number, not as
  // optional text.
  for (const char* duration : {"Durée du RDV", "duree du rdv", "Duree"}) {
    SCOPED_TRACE(duration);
    auto parsed = dl::parse_doctolib_csv(base + ";" + duration + "\n" + cells + ";40\n");
    ASSERT_TRUE(parsed) << parsed.error().display();
    EXPECT_EQ(parsed.value().rows.at(0).duration_min, 40);
  }
}

class DoctolibComingAppointments : public tolvarek_test::ImportFixture {
 protected:
  void SetUp() override {
    ImportFixture::SetUp();
    tariffs_ = add_doctolib_tariffs();
  }
  // The upcoming argument is the choice applied to past rows still marked "à venir". It is passed
  // on unchecked, which lets a test send an invalid one.
  Reply import(const std::string& csv, const std::string& upcoming) {
    return call("doctolib_import_csv", doctolib_import_input(tariffs_, csv, json::array(), upcoming));
  }
  std::string statuses() {
    // The inner query sorts the sessions so that the joined text follows date order, and substr
    // keeps the ten characters of the day: "2024-03-01T9h00" would give "2024-03-01".
    return text(
        "SELECT group_concat(substr(date_start, 1, 10) || ' ' || status, ', ') "
        "FROM (SELECT * FROM session ORDER BY date_start)");
  }
  DoctolibTariffs tariffs_;
};

// An appointment whose day is still to come has not been missed: a missed wording, of either
// kind, makes it cancelled, and every other wording leaves it to do.
TEST_F(DoctolibComingAppointments, AMissedWordingOfEitherKindIsCancelledAndTheRestToDo) {
  // The year 2099 keeps these days ahead of the real date without a fixed clock. "Lapin" and "Non
  // honoré", recognised as no_show on their own, must end as cancelled here, and an empty status
  // must end as to_do.
  const std::string csv =
      "Date de début;Début;Agenda;Motif;Statut;ID patient;Nom;Prénom\n"
      "01/03/2099;9h00;A;m;Lapin;P1;Nom;Un\n"
      "02/03/2099;9h00;A;m;Non honoré;P1;Nom;Un\n"
      "03/03/2099;9h00;A;m;Absent non excusé;P1;Nom;Un\n"
      "04/03/2099;9h00;A;m;Non honore non excuse;P1;Nom;Un\n"
      "05/03/2099;9h00;A;m;Absent excuse;P1;Nom;Un\n"
      "06/03/2099;9h00;A;m;Annulé;P1;Nom;Un\n"
      "07/03/2099;9h00;A;m;Vu;P1;Nom;Un\n"
      "08/03/2099;9h00;A;m;;P1;Nom;Un\n"
      "09/03/2099;9h00;A;m;À venir;P1;Nom;Un\n";
  // With "skip", all nine rows must still go in, the last "À venir" one included: the choice
  // concerns past appointments only.
  auto r = import(csv, "skip");
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["inserted_rows"], 9);
  EXPECT_EQ(statuses(),
            "2099-03-01 cancelled, 2099-03-02 cancelled, 2099-03-03 cancelled, 2099-03-04 cancelled, "
            "2099-03-05 cancelled, 2099-03-06 cancelled, 2099-03-07 to_do, 2099-03-08 to_do, 2099-03-09 to_do");
  // Nothing still to come is charged as an absence.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session WHERE tariff_id = " + std::to_string(tariffs_.no_show)), 0);
}

// A past appointment still "à venir" takes the status the practitioner chose for those (each of
// the three), is skipped, or ends its row on an unknown choice.
TEST_F(DoctolibComingAppointments, PastUpcomingRowsTakeTheChosenStatus) {
  // The "Vu" row is a control: it must come out completed whatever the choice, even when the row
  // beside it is skipped or fails.
  const std::string csv =
      "Date de début;Début;Agenda;Motif;Statut;ID patient;Nom;Prénom\n"
      "01/03/2024;9h00;A;m;À venir;P1;Nom;Un\n"
      "02/03/2024;9h00;A;m;Vu;P1;Nom;Un\n";
  struct Case {
    const char* action;
    const char* sessions;
    int errors;
  };
  // "to_do" is a real session status but not an accepted choice. It costs only the row that needs
  // it: the import still succeeds, with one error and the other session inserted.
  const Case cases[] = {{"completed", "2024-03-01 completed, 2024-03-02 completed", 0},
                        {"cancelled", "2024-03-01 cancelled, 2024-03-02 completed", 0},
                        {"no_show", "2024-03-01 no_show, 2024-03-02 completed", 0},
                        {"skip", "2024-03-02 completed", 0},
                        {"to_do", "2024-03-02 completed", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    exec("DELETE FROM session");
    // The same CSV is imported on each pass, so both the sessions and their mappings are removed;
    // otherwise traces of the previous choice would still be there. Mappings of other entity types
    // are left in place.
    exec("DELETE FROM external_mapping WHERE entity_type = 'session'");
    auto r = import(csv, c.action);
    ASSERT_TRUE(r.ok) << r.value.dump();
    EXPECT_EQ(statuses(), c.sessions);
    EXPECT_EQ(r.value["error_rows"], c.errors);
    // The error list is read only when an error is expected; the fixed text fits because "to_do"
    // is the one failing case.
    if (c.errors) {
      EXPECT_EQ(r.value["errors"][0]["reason"], "Invalid upcoming_status_action: to_do");
    }
  }
}

}  // namespace
