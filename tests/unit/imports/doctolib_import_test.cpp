/*
 * Runs the scan, import and merge-event commands through the fixture's call helper, then checks
 * the JSON reply and the rows left in the database. Most tests build a CSV text, wrap it with
 * import_input and compare counters, errors and SQL results; the scan reads the same text and must
 * predict the import. Calls repeated within a test depend on what earlier ones stored, since
 * external_mapping is how a later import recognises an appointment. Years 2099 and 2999 serve as
 * the future and 2024 or earlier as the past, so expectations hold only while today lies between
 * them.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "imports/import_fixture.h"
#include "services/sessions/session_service.h"
#include "support/log_capture.h"

namespace {

using nlohmann::json;

// A hand-made export shaped like Doctolib's: BOM, ';', CRLF, a quoted header holding commas, a
// quoted cell with ';' and doubled quotes, accents, a blank line, a short record.
const std::string kExport =
    "\xEF\xBB\xBFID;Date de début;Début;Durée;Agenda;Motif;Statut;ID patient;Nom;Prénom;Email;Téléphone;"
    "Date de naissance;Civilité;\"Notes, remarques\"\r\n"
    "a1;05/03/2024;09h30;45;Cabinet;Première consultation;Honoré;P1;martin;élodie;ELODIE@example.org;;"
    "12/04/1985;Mme;\"voir; \"\"dossier\"\"\"\r\n"
    "a2;12/03/2024;09h30;0;Cabinet;Suivi;Honoré;P1;martin;élodie\r\n"
    "\r\n"
    "a3;06/03/2024;14:00;50;Visio;Suivi;Absent non excusé;P2;Durand;Paul;paul@example.org;;;M.\r\n"
    "a4;07/03/2024;10h00;;Cabinet;Suivi;À venir;P2;Durand;Paul\r\n"
    "a5;05/03/2099;10h00;45;Cabinet;Suivi;À venir;P3;petit;léa;;;;Mme\r\n";

// Gives each test the tariffs an import refers to, on top of the base fixture. The shared export
// has five data rows for three patients: P1 with two honoured visits, P2 with a missed one and a
// past one still marked upcoming, P3 with one in 2099.
class DoctolibImport : public tolvarek_test::ImportFixture {
 protected:
  void SetUp() override {
    // The base set-up must come first, since the tariffs are stored in what it prepares.
    ImportFixture::SetUp();
    tariffs_ = add_doctolib_tariffs();
  }

  // By default no patient is matched to a stored one, and past rows still marked upcoming are
  // skipped. That is why one row of the shared export is left out unless a test passes another
  // action.
  json import_input(const std::string& csv, json resolutions = json::array(), std::string upcoming = "skip") {
    return doctolib_import_input(tariffs_, csv, std::move(resolutions), upcoming);
  }
  Reply scan(const std::string& csv) { return call("doctolib_scan_csv", {{"input", {{"csv_content", csv}}}}); }

  // Ids of the honoured, no-show and cancelled tariffs. The expected sessions show 6000 minor
  // units for the first and 3000 for the second.
  DoctolibTariffs tariffs_;
};

// The file spells its names in lower case ("martin", "élodie"), so pairing them with the stored
// "Élodie MARTIN" needs case folding that covers accented letters, not just ASCII. P2 has two
// namesakes and gives two conflicts, P1 gives one, and P3 none because the only Léa Petit is
// deleted: three in all.
TEST_F(DoctolibImport, ScanPairsNamesakesFoldedInFullUnicodeAndWritesNothing) {
  const auto elodie = add_patient("Élodie", "MARTIN", "1985-04-12", "elodie@example.org");
  const auto paul = add_patient("paul", "durand", std::nullopt, "other@example.org");
  add_patient("Paul", "Durand", "1970-01-01");  // no birth date in the file: still a namesake
  const auto deleted = add_patient("Léa", "PETIT");
  // A patient counts as deleted as soon as deleted_at holds something; the text need not be a
  // date.
  exec("UPDATE patient SET deleted_at = 'gone' WHERE id = " + std::to_string(deleted));

  auto r = scan(kExport);
  ASSERT_TRUE(r.ok) << r.value.dump();
  // The blank line in the export is not counted.
  EXPECT_EQ(r.value["total_rows"], 5);
  EXPECT_EQ(r.value["agendas"], json({"Cabinet", "Visio"}));
  // Only the 2024 row still marked "À venir" counts as upcoming. The one in 2099 is a future row,
  // under another counter.
  EXPECT_EQ(r.value["upcoming_rows"], 1);
  const auto& c = r.value["conflicts"];
  ASSERT_EQ(c.size(), 3u) << c.dump();
  EXPECT_EQ(c[0]["csv_patient_id"], "P1");
  // The scan reports the file's names already normalised, first name capitalised and last name in
  // upper case, not as they were typed.
  EXPECT_EQ(c[0]["csv_first_name"], "Élodie");
  EXPECT_EQ(c[0]["csv_last_name"], "MARTIN");
  EXPECT_EQ(c[0]["existing_patient_id"], elodie);
  EXPECT_EQ(c[0]["has_data_conflict"], false);  // e-mails equal but for case
  EXPECT_EQ(c[0]["auto_merge"], true);
  EXPECT_EQ(c[1]["existing_patient_id"], paul);
  EXPECT_EQ(c[1]["has_data_conflict"], true);
  EXPECT_EQ(c[1]["auto_merge"], false);
  EXPECT_EQ(c[2]["csv_patient_id"], "P2");
  EXPECT_EQ(c[2]["matched_by_doctolib_id"], false);
  // Adding the two counts checks in one line that both tables are still empty.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session") + scalar("SELECT COUNT(*) FROM external_mapping"), 0);
}

// Follows one export through four imports and a scan. The counters of each step depend on the
// mappings and sessions left by the previous one, so the order of the calls cannot change.
TEST_F(DoctolibImport, ImportMergesCreatesAndIsIdempotent) {
  const auto elodie = add_patient("Élodie", "MARTIN", "1985-04-12", std::nullopt, "0600000000");
  // The outer braces make a JSON array holding one object. The stored patient has a phone but no
  // e-mail, and the file has the e-mail but no phone, so this merge has nothing to contradict.
  const json resolutions = {{{"csv_patient_id", "P1"},
                             {"action", "merge"},
                             {"existing_patient_id", elodie},
                             {"data_source", nullptr},
                             {"merge_kind", "auto"}}};
  auto r = call("doctolib_import_csv", import_input(kExport, resolutions));
  ASSERT_TRUE(r.ok) << r.value.dump();
  // Four of five rows go in; the fifth is the past "À venir" row, skipped by the default action.
  // P1 is merged, so only P2 and P3 are created.
  EXPECT_EQ(r.value, json({{"total_rows", 5},
                           {"inserted_rows", 4},
                           {"skipped_rows", 1},
                           {"error_rows", 0},
                           {"patients_created", 2},
                           {"errors", json::array()},
                           {"already_imported_rows", 0},
                           {"deleted_rows", 0}}));
  // The merge filled the empty e-mail and kept the stored phone and names.
  EXPECT_EQ(text("SELECT email FROM patient WHERE id = " + std::to_string(elodie)), "ELODIE@example.org");
  EXPECT_EQ(text("SELECT phone FROM patient WHERE id = " + std::to_string(elodie)), "0600000000");
  // In the sessions below, the zero duration of the second P1 row becomes 45 minutes. The motive
  // is corrected across rows: P2 and P3 have "Suivi" in the file, but their earliest session here
  // is stored as new_patient, while P1's second visit stays follow_up.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM patient_merge_event WHERE merge_kind = 'auto' AND had_data_conflict = 0"), 1);
  // New patients: names normalised, sex from the civility, no default tariff.
  EXPECT_EQ(text("SELECT first_name || '|' || last_name || '|' || sex FROM patient WHERE last_name = 'PETIT'"),
            "Léa|PETIT|F");
  // Sessions: statuses, tariffs, both amounts, payment, duration floor, motive fix-up.
  EXPECT_EQ(text("SELECT group_concat(date_start || ' ' || status || ' ' || payment_status || ' ' || duration_min "
                 "|| ' ' || motive || ' ' || tariff_amount_minor, ', ') FROM (SELECT * FROM session ORDER BY "
                 "date_start)"),
            "2024-03-05T09h30 completed paid 45 new_patient 6000, "
            "2024-03-06T14h00 no_show unpaid 50 new_patient 3000, "
            "2024-03-12T09h30 completed paid 45 follow_up 6000, "
            "2099-03-05T10h00 to_do unpaid 45 new_patient 6000");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session WHERE tariff_id = " + std::to_string(tariffs_.no_show)), 1);
  // The skipped row leaves no session mapping, which is what lets a later import take it with
  // another action.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM external_mapping WHERE entity_type = 'session'"), 4);
  // The merged patient gets a mapping too, so the next import finds P1 by its Doctolib id.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM external_mapping WHERE entity_type = 'patient'"), 3);

  // The same resolutions are sent again on purpose: P1 is already mapped, so the merge must not be
  // applied or logged a second time.
  auto again = call("doctolib_import_csv", import_input(kExport, resolutions));
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(again.value["inserted_rows"], 0);
  EXPECT_EQ(again.value["skipped_rows"], 5);
  EXPECT_EQ(again.value["already_imported_rows"], 4);  // the fifth is the past row still upcoming
  EXPECT_EQ(again.value["deleted_rows"], 0);
  EXPECT_EQ(again.value["patients_created"], 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM patient_merge_event"), 1);

  // A session the practitioner deleted stays deleted: its mapping stays, the scan and the
  // import name it apart from the sessions still here.
  exec("DELETE FROM session WHERE date_start = '2024-03-12T09h30'");
  auto scanned = scan(kExport);
  ASSERT_TRUE(scanned.ok) << scanned.value.dump();
  // The five rows now split into three already imported, one deleted and one upcoming, which
  // leaves nothing to import in the four status counters.
  EXPECT_EQ(scanned.value["already_imported_rows"], 3);
  EXPECT_EQ(scanned.value["deleted_rows"], 1);
  EXPECT_EQ(scanned.value["upcoming_rows"], 1);
  EXPECT_EQ(scanned.value["completed_rows"].get<int>() + scanned.value["no_show_rows"].get<int>() +
                scanned.value["cancelled_rows"].get<int>() + scanned.value["future_rows"].get<int>(),
            0);
  auto third = call("doctolib_import_csv", import_input(kExport, resolutions));
  ASSERT_TRUE(third.ok) << third.value.dump();
  EXPECT_EQ(third.value["inserted_rows"], 0);
  EXPECT_EQ(third.value["skipped_rows"], 5);
  EXPECT_EQ(third.value["already_imported_rows"], 3);
  EXPECT_EQ(third.value["deleted_rows"], 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session"), 3);
  // Three sessions against four mappings: the extra mapping is the only trace of the deleted
  // session, and removing it would bring the session back at the next import.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM external_mapping WHERE entity_type = 'session'"), 4);
  // Not even with another answer for the past rows still upcoming.
  auto fourth = call("doctolib_import_csv", import_input(kExport, resolutions, "completed"));
  EXPECT_EQ(fourth.value["deleted_rows"], 1);
  EXPECT_EQ(fourth.value["inserted_rows"], 1);  // only the upcoming row, now imported as completed
  // The rebooked date must stay empty even though this import did add a session.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session WHERE date_start = '2024-03-12T09h30'"), 0);
}

// Deleted from the session list, a planned session stays deleted through every later import.
TEST_F(DoctolibImport, ASessionDeletedInTolvarekStaysDeleted) {
  ASSERT_TRUE(call("doctolib_import_csv", import_input(kExport)).ok);
  const auto planned = scalar("SELECT id FROM session WHERE date_start = '2099-03-05T10h00'");
  // Deletes through the service, unlike the plain SQL DELETE of the previous test. The service
  // also rewrites the mapping's local_id to "deleted:" followed by the session id, as checked
  // below.
  auto deleted = tolvarek_desktop::services::sessions::delete_session(*db_, planned);
  ASSERT_TRUE(deleted) << deleted.error().message();
  // The export's first header cell keeps its byte-order mark, so its rows have no appointment id.
  EXPECT_EQ(text("SELECT local_id FROM external_mapping WHERE external_id = 'P3_2099-03-05T10h00'"),
            "deleted:" + std::to_string(planned));
  // The deleted session is a future one, while the action governs past rows still upcoming. Trying
  // two actions shows that neither brings it back.
  for (const auto* action : {"skip", "completed"}) {
    SCOPED_TRACE(action);
    auto r = call("doctolib_import_csv", import_input(kExport, json::array(), action));
    ASSERT_TRUE(r.ok) << r.value.dump();
    EXPECT_EQ(r.value["deleted_rows"], 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM session WHERE date_start = '2099-03-05T10h00'"), 0);
  }
  EXPECT_EQ(scan(kExport).value["deleted_rows"], 1);
}

// What the scan counts as importable is what the import creates, and every row it refuses is
// refused by the import for the same reason, in the same order.
TEST_F(DoctolibImport, TheScanRefusesWhatTheImportRefusesAndCountsWhatItCreates) {
  // The first six rows each fail for a different reason, and the six rows of patient OK cover the
  // outcomes that are not errors.
  std::string csv =
      "Date de début;Début;Agenda;Motif;Statut;ID patient;Nom;Prénom;Date de naissance\n"
      "05/03/2024;9h00;A;m;Vu;  ;N;F\n"
      "05/03/2024;9h00;A;m;Vu;T;Nom;Jean\tLuc\n"
      "05/03/2024;9h00;A;m;Vu;B;Nom;Né;01/01/2999\n"
      "31/02/2024;9h00;A;m;Vu;D;Nom;Date\n"
      "05/03/2024;24h00;A;m;Vu;H;Nom;Heure\n"
      "05/03/2024;9h00;A;m;Reporté;S;Nom;Statut\n"
      "06/03/2024;9h00;A;m;Vu;OK;Nom;Bon\n"
      "06/03/2024;9h00;A;m;Vu;OK;Nom;Bon\n"  // the same appointment twice: imported once
      "07/03/2024;9h00;A;m;Absent non excusé;OK;Nom;Bon\n"
      "08/03/2024;9h00;A;m;Annulé;OK;Nom;Bon\n"
      "09/03/2099;9h00;A;m;À venir;OK;Nom;Bon\n"
      "10/03/2024;9h00;A;m;À venir;OK;Nom;Bon\n";
  // Gives one patient 501 rows, one above the limit of 500. Starts run minute by minute from 0h0
  // to 8h20 (500 = 8 × 60 + 20), all distinct, so none of them is taken for a duplicate.
  for (int i = 0; i < 501; ++i)
    csv += "01/01/2020;" + std::to_string(i / 60) + "h" + std::to_string(i % 60) + ";A;m;Vu;MANY;Nom;Beaucoup\n";
  auto s = scan(csv);
  ASSERT_TRUE(s.ok) << s.value.dump();
  auto r = call("doctolib_import_csv", import_input(csv));
  ASSERT_TRUE(r.ok) << r.value.dump();
  // Six single errors plus 501: going over the limit refuses every row of that patient, not just
  // the last one.
  EXPECT_EQ(s.value["errors"].size(), 507u);
  EXPECT_EQ(s.value["errors"], r.value["errors"]);
  EXPECT_EQ(s.value["errors"][4]["reason"], "Invalid date/time: Invalid time '24h00', expected HHhmm");
  const auto& v = s.value;
  const auto to_import = v["completed_rows"].get<int>() + v["no_show_rows"].get<int>() +
                         v["cancelled_rows"].get<int>() + v["future_rows"].get<int>();
  // One completed, one no-show, one cancelled and one future row. The second copy of the completed
  // one is not among them; it counts as already imported, although nothing was stored before this
  // file.
  EXPECT_EQ(to_import, 4);
  EXPECT_EQ(r.value["inserted_rows"], to_import);
  EXPECT_EQ(v["already_imported_rows"], 1);
  EXPECT_EQ(r.value["already_imported_rows"], 1);
  EXPECT_EQ(v["upcoming_rows"], 1);
  // Each row falls under exactly one counter: 4 + 1 + 0 + 1 + 507 = 513 rows.
  EXPECT_EQ(to_import + v["already_imported_rows"].get<int>() + v["deleted_rows"].get<int>() +
                v["upcoming_rows"].get<int>() + static_cast<int>(v["errors"].size()),
            v["total_rows"].get<int>());
}

// Two appointments of one patient at the same time (one cancelled, the slot booked again) are
// two sessions, told apart by their appointment ids; without that column the patient and the
// start are the key.
TEST_F(DoctolibImport, TheAppointmentIdTellsAppointmentsOfOneSlotApart) {
  // This text has no byte-order mark, so its first header reads as "ID" and the appointment ids
  // are used, unlike in the shared export.
  const std::string with_ids =
      "ID;Date de début;Début;Durée;Agenda;Motif;Statut;ID patient;Nom;Prénom\r\n"
      "b1;05/03/2024;09h30;45;Cabinet;Suivi;Annulé;P1;martin;élodie\r\n"
      "b2;05/03/2024;09h30;45;Cabinet;Suivi;Honoré;P1;martin;élodie\r\n";
  auto r = call("doctolib_import_csv", import_input(with_ids));
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["inserted_rows"], 2) << r.value.dump();
  EXPECT_EQ(r.value["skipped_rows"], 0);
  const std::string keys =
      "SELECT group_concat(external_id, ',') FROM (SELECT external_id FROM external_mapping "
      "WHERE entity_type = 'session' ORDER BY external_id)";
  // With an id column, the external id of a session is the appointment id alone.
  EXPECT_EQ(text(keys), "b1,b2");

  // The two rows are identical and carry no id, so both give the key P2_2024-03-06T10h00 and the
  // second is skipped.
  const std::string without_ids =
      "Date de début;Début;Durée;Agenda;Motif;Statut;ID patient;Nom;Prénom\r\n"
      "06/03/2024;10h00;45;Cabinet;Suivi;Honoré;P2;Durand;Paul\r\n"
      "06/03/2024;10h00;45;Cabinet;Suivi;Honoré;P2;Durand;Paul\r\n";
  r = call("doctolib_import_csv", import_input(without_ids));
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["inserted_rows"], 1) << r.value.dump();
  EXPECT_EQ(r.value["skipped_rows"], 1);
  // The keys of the first import are still there. "P2_" sorts first because upper-case letters
  // come before lower-case ones in SQLite's default order.
  EXPECT_EQ(text(keys), "P2_2024-03-06T10h00,b1,b2");
}

// The resolution asks to merge Paul Durand into Zoé AUTRE, who is not a namesake. It is ignored
// without failing the call: P2 is created as a new patient, which makes three, and the stranger
// keeps her e-mail and receives neither session nor merge event.
TEST_F(DoctolibImport, MergeTargetMustBeOneTheScanOffers) {
  const auto stranger = add_patient("Zoé", "AUTRE", std::nullopt, "zoe@example.org");
  const json resolutions = {{{"csv_patient_id", "P2"},
                             {"action", "merge"},
                             {"existing_patient_id", stranger},
                             {"data_source", "csv"},
                             {"merge_kind", "manual"}}};
  auto r = call("doctolib_import_csv", import_input(kExport, resolutions));
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["patients_created"], 3);
  EXPECT_EQ(text("SELECT email FROM patient WHERE id = " + std::to_string(stranger)), "zoe@example.org");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM patient_merge_event"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session WHERE patient_id = " + std::to_string(stranger)), 0);
}

TEST_F(DoctolibImport, RowErrorsComeInOrderAndRollBackOnlyTheirRow) {
  const std::string head = "Date de début;Début;Agenda;Motif;Statut;ID patient;Nom;Prénom;Date de naissance\n";
  // Each bad row has its own patient id, so an error cannot affect another row through a shared
  // patient. The last one is valid and must survive its neighbours.
  std::string csv = head +
                    "05/03/2024;9h00;A;m;Vu;  ;N;F\n"               // missing id
                    "05/03/2024;9h00;A;m;Vu;T;Nom;Jean\tLuc\n"      // control character
                    "05/03/2024;9h00;A;m;Vu;B;Nom;Né;01/01/2999\n"  // birth date in the future
                    "31/02/2024;9h00;A;m;Vu;D;Nom;Date\n"           // invalid date
                    "05/03/2024;9h00;A;m;À venir;U;Nom;Upcoming\n"  // bad upcoming action
                    "05/03/2024;9h00;A;m;Vu;OK;Nom;Bon\n";
  for (int i = 0; i < 501; ++i)
    csv += "01/01/2020;" + std::to_string(i / 60) + "h" + std::to_string(i % 60) + ";A;m;Vu;MANY;Nom;Beaucoup\n";
  // Actions are matched with their case, so "Completed" is invalid. It is only noticed on a past
  // row still upcoming; the other rows are imported as usual.
  auto r = call("doctolib_import_csv", import_input(csv, json::array(), "Completed"));
  ASSERT_TRUE(r.ok) << r.value.dump();
  const auto& e = r.value["errors"];
  // Five single errors plus the 501 rows of the patient above the limit.
  ASSERT_EQ(e.size(), 506u);
  EXPECT_EQ(e[0]["reason"], "Missing patient ID");
  EXPECT_EQ(e[0]["row_num"], 2);
  EXPECT_EQ(e[1]["reason"],
            "Implausible row: patient name contains control characters — CSV may be malformed (Jean\\tLuc Nom)");
  EXPECT_EQ(e[2]["reason"], "Implausible row: birth date 2999-01-01 is in the future — likely a data entry error");
  EXPECT_EQ(e[3]["reason"], "Invalid date/time: Invalid date '31/02/2024', expected DD/MM/YYYY");
  EXPECT_EQ(e[4]["reason"], "Invalid upcoming_status_action: Completed");
  // Errors name the patient with the first name before the last, in the file's own spelling.
  EXPECT_EQ(e[4]["patient_name"], "Upcoming Nom");
  EXPECT_EQ(e[5]["reason"],
            "Implausible row: patient has 501 sessions which exceeds the plausible maximum of 500 — CSV may be "
            "malformed");
  EXPECT_EQ(r.value["inserted_rows"], 1);
  // The upcoming row's patient was created before its error: rolled back with the row.
  EXPECT_EQ(r.value["patients_created"], 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM patient"), 1);
  // One mapping for the patient and one for the session of the valid row; the refused rows leave
  // none.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM external_mapping"), 2);
}

// An absence is never a paid session; a status the import does not know is the error of its
// row, told by the scan before the import refuses it.
TEST_F(DoctolibImport, AbsencesAreNotPaidAndUnknownStatusesAreRowErrors) {
  // Nine rows: seven in 2024 covering the absence wordings, an unknown status, an empty one and an
  // upcoming one, then two in 2099.
  const std::string csv =
      "Date de début;Début;Agenda;Motif;Statut;ID patient;Nom;Prénom\n"
      "05/03/2024;9h00;A;m;Absence excusée;P1;Nom;Un\n"
      "06/03/2024;9h00;A;m;absence non excusee;P1;Nom;Un\n"
      "07/03/2024;9h00;A;m;NON HONORÉ;P1;Nom;Un\n"
      "08/03/2024;9h00;A;m;Lapin;P1;Nom;Un\n"
      "09/03/2024;9h00;A;m;Reporté;P1;Nom;Un\n"
      "10/03/2024;9h00;A;m;;P1;Nom;Un\n"
      "11/03/2024;9h00;A;m;À venir;P1;Nom;Un\n"
      "05/03/2099;9h00;A;m;À venir;P1;Nom;Un\n"
      "06/03/2099;9h00;A;m;Absence excusée;P1;Nom;Un\n";
  auto s = scan(csv);
  ASSERT_TRUE(s.ok) << s.value.dump();
  EXPECT_EQ(s.value["upcoming_rows"], 1);
  // The date comes before the status in the scan's counters: the absence planned for 2099 is a
  // future row, not a cancelled one.
  EXPECT_EQ(s.value["future_rows"], 2);
  EXPECT_EQ(s.value["completed_rows"], 1);
  EXPECT_EQ(s.value["no_show_rows"], 3);
  EXPECT_EQ(s.value["cancelled_rows"], 1);
  // Row 6 is the fifth data row, as the header is row 1. The date is given as written in the file.
  EXPECT_EQ(s.value["errors"], json::parse(R"([{"row_num":6,"reason":"Unknown status: Reporté",)"
                                           R"("patient_name":"Un Nom","date":"09/03/2024"}])"));

  // With the action "no_show", the past upcoming row is imported as a missed session instead of
  // being skipped, so eight of the nine rows go in.
  auto r = call("doctolib_import_csv", import_input(csv, json::array(), "no_show"));
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["inserted_rows"], 8);
  EXPECT_EQ(r.value["errors"], s.value["errors"]);
  // Only the row with the empty status is completed, hence the only paid one. In 2099 the upcoming
  // row becomes to_do, while the excused absence stays cancelled.
  EXPECT_EQ(text("SELECT group_concat(substr(date_start, 1, 10) || ' ' || status || ' ' || payment_status, ', ') "
                 "FROM (SELECT * FROM session ORDER BY date_start)"),
            "2024-03-05 cancelled unpaid, 2024-03-06 no_show unpaid, 2024-03-07 no_show unpaid, "
            "2024-03-08 no_show unpaid, 2024-03-10 completed paid, 2024-03-11 no_show unpaid, "
            "2099-03-05 to_do unpaid, 2099-03-06 cancelled unpaid");
}

// The limit itself is accepted: 500 rows pass, where the tests with 501 see the whole patient
// refused.
TEST_F(DoctolibImport, FiveHundredRowsOfOnePatientAreAllowed) {
  std::string csv = "Date de début;Début;Agenda;Motif;Statut;ID patient;Nom;Prénom\n";
  for (int i = 0; i < 500; ++i) {
    csv += "01/01/2020;" + std::to_string(i / 60) + "h" + std::to_string(i % 60) + ";A;m;Vu;P;Nom;Jean\n";
  }
  auto r = call("doctolib_import_csv", import_input(csv));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value["inserted_rows"], 500);
  // The motive of every row is the same, so the single new_patient comes from the correction that
  // marks the patient's first session.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session WHERE motive = 'new_patient'"), 1);
}

TEST_F(DoctolibImport, FailuresOfTheWholeCallLeaveTheVaultAsItWas) {
  // A session insert refused by the tariff key is a row error; the patient of that row goes too.
  auto bad_tariff = import_input(kExport);
  // An id no tariff has. Honoured sessions use it, and so does the planned one of P3, so those
  // inserts fail on the foreign key; the no-show session of P2 has its own tariff and goes in.
  bad_tariff["input"]["honored_tariff_id"] = 999999;
  auto r = call("doctolib_import_csv", bad_tariff);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value["errors"][0]["reason"], "Session insert error: FOREIGN KEY constraint failed");
  EXPECT_EQ(r.value["patients_created"], 1);  // only P2, whose no-show session went in
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM patient"), 1);
  // Starts again from an empty file, since the sessions and mappings already stored would be
  // skipped by the next call. Sessions go before patients because they refer to them.
  exec("DELETE FROM session; DELETE FROM external_mapping; DELETE FROM patient;");

  // A failed motive fix-up undoes the whole call.
  exec("CREATE TRIGGER no_motive BEFORE UPDATE OF motive ON session BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  // The trigger only fires on an update of the motive, so the inserts succeed and the failure
  // comes late, with sessions, patients and mappings already written. P2's "Suivi" guarantees that
  // there is a motive to correct.
  auto fixup = call("doctolib_import_csv", import_input(kExport));
  ASSERT_FALSE(fixup.ok);
  // Unlike a row error, this fails the whole call and comes back as an object keyed by the kind of
  // error.
  EXPECT_EQ(fixup.value, json({{"Database", "Motive fixup error: refused"}}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session") + scalar("SELECT COUNT(*) FROM patient") +
                scalar("SELECT COUNT(*) FROM external_mapping"),
            0);
  exec("DROP TRIGGER no_motive");

  // A missing column: the object form here, the plain text from the scan.
  auto missing = call("doctolib_import_csv", import_input("Date de début;Début\n"));
  EXPECT_EQ(missing.value, json({{"ValidationError", "Required CSV column not found. Expected one of: agenda"}}));
  // Starts capturing only now, after the failed imports, so that the lines counted below belong to
  // the scan.
  tolvarek_test::LogCapture logs;
  auto scanned = scan("");
  // The scan returns its error as one plain string with the kind as a prefix, where the import
  // returns an object. A caller has to handle both forms.
  EXPECT_EQ(scanned.value,
            "Validation error: Required CSV column not found. Expected one of: date de début, date de debut");
  // The scan's one line: "scan error" with the refusal's text, no request id.
  const auto lines = logs.with_message("scan error");
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].fields.size(), 1u);
  EXPECT_EQ(lines[0].fields[0].first, "error");
  EXPECT_EQ(lines[0].field("error"), scanned.value);
}

TEST_F(DoctolibImport, LockedVaultAndMalformedInput) {
  // The vault stays locked to the end of the test, including for the malformed input.
  state_->lock();
  auto s = scan(kExport);
  ASSERT_FALSE(s.ok);
  EXPECT_EQ(s.value, "Unauthorized: [require_unlocked_database] unauthorized");
  auto i = call("doctolib_import_csv", import_input(kExport));
  EXPECT_EQ(i.value, json({{"Unauthorized", "[require_unlocked_database] unauthorized"}}));
  auto m = call("list_patient_merge_events", {{"patientId", 1}});
  EXPECT_EQ(m.value, json({{"Unauthorized", "[require_unlocked_database] unauthorized"}}));
  auto bad = import_input(kExport);
  bad["input"].erase("resolutions");
  auto refused = call("doctolib_import_csv", bad);
  ASSERT_FALSE(refused.ok);
  // The vault is still locked, yet the reply names the missing field and not the lock: the input
  // is decoded before the vault is checked.
  EXPECT_NE(refused.value.dump().find("missing field `resolutions`"), std::string::npos) << refused.value.dump();
}

// The events are inserted directly, with dates a month apart, to fix their order without running
// two imports.
TEST_F(DoctolibImport, MergeEventsNewestFirst) {
  const auto p = add_patient("A", "B");
  exec(
      "INSERT INTO patient_merge_event (existing_patient_id, external_source, external_patient_id, merge_kind, "
      "merged_at) VALUES (" +
      std::to_string(p) + ", 'doctolib', 'X1', 'auto', '2024-01-01T00:00:00'), (" + std::to_string(p) +
      ", 'doctolib', 'X2', 'manual', '2024-02-01T00:00:00')");
  auto r = call("list_patient_merge_events", {{"patientId", p}});
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.value.size(), 2u);
  EXPECT_EQ(r.value[0]["external_patient_id"], "X2");
  // A patient id that does not exist gives an empty list, not an error.
  EXPECT_EQ(call("list_patient_merge_events", {{"patientId", 4242}}).value, json::array());
}

}  // namespace

namespace {

TEST_F(DoctolibImport, TwoImportsAtOnceDoNotDuplicateSessions) {
  // Sized before the threads start, so each one writes to its own element and the vector never
  // reallocates under them. The replies are read only after both joins.
  std::vector<Reply> replies(2);
  std::thread a([&] { replies[0] = call("doctolib_import_csv", import_input(kExport)); });
  std::thread b([&] { replies[1] = call("doctolib_import_csv", import_input(kExport)); });
  a.join();
  b.join();
  ASSERT_TRUE(replies[0].ok && replies[1].ok) << replies[0].value.dump() << replies[1].value.dump();
  // Either thread may insert the sessions, so only the sum is fixed. A correct run shares out four
  // insertions and three patients, without resolutions, and neither call may fail because of the
  // other.
  EXPECT_EQ(replies[0].value["inserted_rows"].get<int>() + replies[1].value["inserted_rows"].get<int>(), 4);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session"), 4);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM patient"), 3);
}

}  // namespace

namespace {

TEST_F(DoctolibImport, AFailedSessionMappingIsARowErrorAndLeavesNoSession) {
  // Refuses only session mappings. Patient mappings still pass, so each row fails after its
  // patient and its session have been written, which puts the rollback of the row to the test.
  exec(
      "CREATE TRIGGER no_map BEFORE INSERT ON external_mapping WHEN NEW.entity_type = 'session' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  auto r = call("doctolib_import_csv", import_input(kExport));
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["inserted_rows"], 0);
  EXPECT_EQ(r.value["errors"][0]["reason"], "Session insert error: Database error: [insert_external_mapping] refused");
  // Only the skipped upcoming row keeps what it wrote: its patient, with that patient's mapping.
  EXPECT_EQ(r.value["patients_created"], 1);
  // That patient is P2: the creation made for the missed session was undone with its row, and the
  // skipped row that follows created the patient again.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM patient"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM external_mapping WHERE entity_type = 'patient'"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session"), 0);
}

}  // namespace

namespace {

// The tariff of each imported session: the patient's own for an honoured one, the absence
// tariffs for the missed ones whatever the patient's tariff; only an honoured session is paid,
// and only when asked.
TEST_F(DoctolibImport, EachStatusTakesItsTariffAndOnlyHonouredSessionsArePaid) {
  const std::string head = "Date de début;Début;Agenda;Motif;Statut;ID patient;Nom;Prénom\n";
  // The first import creates P1 with no tariff of their own, so the honoured session falls back on
  // the tariff given in the input.
  auto r = call("doctolib_import_csv", import_input(head + "05/03/2024;9h00;A;m;Vu;P1;Nom;Un\n"
                                                           "06/03/2024;9h00;A;m;Absent non excusé;P1;Nom;Un\n"
                                                           "07/03/2024;9h00;A;m;Absence excusée;P1;Nom;Un\n"
                                                           "05/03/2099;9h00;A;m;Lapin;P1;Nom;Un\n"));
  ASSERT_TRUE(r.ok) << r.value.dump();
  ASSERT_EQ(r.value["inserted_rows"], 4) << r.value.dump();
  const auto own = add_tariff("Tarif réduit", 40);
  // Updates without a WHERE clause, as P1 is the only patient stored. From here on, honoured
  // sessions should take this tariff of 40, or 4000 in minor units.
  exec("UPDATE patient SET default_tariff_id = " + std::to_string(own));
  auto unpaid = import_input(head +
                             "12/03/2024;9h00;A;m;Vu;P1;Nom;Un\n"
                             "13/03/2024;9h00;A;m;Lapin;P1;Nom;Un\n"
                             "14/03/2024;9h00;A;m;Annulé;P1;Nom;Un\n");
  // Concerns honoured sessions only; the two absences that follow would be unpaid either way.
  unpaid["input"]["mark_honored_as_paid"] = false;
  r = call("doctolib_import_csv", unpaid);
  ASSERT_TRUE(r.ok) << r.value.dump();
  ASSERT_EQ(r.value["inserted_rows"], 3) << r.value.dump();

  // Builds one arm of the SQL CASE below, turning a tariff id into a readable label, so that a
  // mismatch shows "own" or "no_show" and not a number.
  const auto name = [](std::int64_t id, const char* as) {
    return " WHEN " + std::to_string(id) + " THEN '" + as + "'";
  };
  // The amount is read from the tariff table, so the expectation follows whatever the fixture sets
  // for cancelled sessions.
  const std::string cancelled = "cancelled unpaid cancelled " + text("SELECT amount_minor FROM tariff WHERE id = " +
                                                                     std::to_string(tariffs_.cancelled));
  // The 2099 row shows a further rule: "Lapin" is a no_show in the past, but on a future date it
  // is stored as cancelled, with the cancelled tariff.
  EXPECT_EQ(text("SELECT group_concat(substr(date_start, 1, 10) || ' ' || status || ' ' || payment_status || ' ' || "
                 "CASE tariff_id" +
                 name(tariffs_.honored, "honored") + name(tariffs_.no_show, "no_show") +
                 name(tariffs_.cancelled, "cancelled") + name(own, "own") +
                 " ELSE 'other' END || ' ' || tariff_amount_minor, ', ') FROM (SELECT * FROM session ORDER BY "
                 "date_start)"),
            "2024-03-05 completed paid honored 6000, 2024-03-06 no_show unpaid no_show 3000, 2024-03-07 " + cancelled +
                ", 2024-03-12 completed unpaid own 4000, 2024-03-13 no_show unpaid no_show 3000, " + "2024-03-14 " +
                cancelled + ", 2099-03-05 " + cancelled);
}

// A merge takes the file's contact details only when the practitioner chose the file; otherwise
// a stored value stays and the file only fills what is empty. The names follow the file on a
// later import, and only when chosen.
TEST_F(DoctolibImport, AMergeKeepsTheStoredDetailsUnlessTheFileIsChosen) {
  const std::string head =
      "Date de début;Début;Agenda;Motif;Statut;ID patient;Nom;Prénom;Email;Téléphone;"
      "Date de naissance\n";
  struct Case {
    const char* source;  // the resolution's data_source, "" for none
    // E-mail and phone are expected after the first import, names only after the second.
    const char *email, *phone, *names;
  };
  // The file's phone cell is blank, so the stored number stays even when the file is chosen: an
  // empty cell does not erase a value.
  const Case cases[] = {
      {"", "old@example.org", "0600000000", "ÉLODIE Martin"},
      {"csv", "new@example.org", "0600000000", "Élodie MARTIN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    // Both cases share one database. Without this, the second would find P1 already mapped and no
    // merge would take place. Patients go last because the other tables refer to them.
    exec("DELETE FROM session; DELETE FROM external_mapping; DELETE FROM patient_merge_event; DELETE FROM patient;");
    const auto stored = add_patient("ÉLODIE", "Martin", "1985-04-12", "old@example.org", "0600000000");
    const json source = *c.source ? json(c.source) : json(nullptr);
    const json resolutions = {{{"csv_patient_id", "P1"},
                               {"action", "merge"},
                               {"existing_patient_id", stored},
                               {"data_source", source},
                               {"merge_kind", "manual"}}};
    auto r =
        call("doctolib_import_csv",
             import_input(head + "05/03/2024;9h00;A;m;Vu;P1;martin;élodie;new@example.org;;12/04/1985\n", resolutions));
    ASSERT_TRUE(r.ok) << r.value.dump();
    ASSERT_EQ(r.value["patients_created"], 0) << r.value.dump();
    const std::string who = " FROM patient WHERE id = " + std::to_string(stored);
    EXPECT_EQ(text("SELECT email" + who), c.email);
    EXPECT_EQ(text("SELECT phone" + who), c.phone);
    EXPECT_EQ(text("SELECT first_name || ' ' || last_name" + who), "ÉLODIE Martin");  // a merge keeps the names

    // P1 is now known by its mapping, and the later date makes this a new session. This second
    // pass is where the choice of the file reaches the names, giving "Élodie MARTIN".
    r = call("doctolib_import_csv",
             import_input(head + "12/03/2024;9h00;A;m;Vu;P1;martin;élodie;new@example.org;;12/04/1985\n", resolutions));
    ASSERT_TRUE(r.ok) << r.value.dump();
    EXPECT_EQ(r.value["inserted_rows"], 1) << r.value.dump();
    EXPECT_EQ(text("SELECT first_name || ' ' || last_name" + who), c.names);
    // Both sessions hang on the stored patient, so neither import created a duplicate.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM session WHERE patient_id = " + std::to_string(stored)), 2);
  }
}

// A row refused after its patient was created takes that patient with it; the patient's next row
// creates the patient again rather than pointing at the one rolled back.
TEST_F(DoctolibImport, ThePatientOfARefusedRowIsCreatedAgainByItsNextRow) {
  // The first row fails on the invalid action after its patient was created; the second row, for
  // the same patient id, does not need the action.
  auto r = call("doctolib_import_csv", import_input("Date de début;Début;Agenda;Motif;Statut;ID patient;Nom;Prénom\n"
                                                    "05/03/2024;9h00;A;m;À venir;U;Nom;Un\n"
                                                    "06/03/2024;9h00;A;m;Vu;U;Nom;Un\n",
                                                    json::array(), "Completed"));
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["error_rows"], 1) << r.value.dump();
  EXPECT_EQ(r.value["inserted_rows"], 1);
  // The creation that was rolled back is not counted.
  EXPECT_EQ(r.value["patients_created"], 1);
  // The join finds the session only if its patient_id points at an existing patient; an id
  // remembered from the refused row would give 0.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session s JOIN patient p ON p.id = s.patient_id "
                   "WHERE s.date_start = '2024-03-06T09h00' AND p.last_name = 'NOM'"),
            1);
  // The patient id is cast because local_id holds text. The subquery relies on there being a
  // single patient.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM external_mapping WHERE entity_type = 'patient' AND local_id = "
                   "(SELECT CAST(id AS TEXT) FROM patient)"),
            1);
}

}  // namespace
