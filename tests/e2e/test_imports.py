"""CSV imports through the real window: an appointment export given to the dialog's own file input
(UTF-16LE first, then UTF-8 with a mark: the same scan), one pair merged and one created, then the
matching bank export with one ambiguous payment resolved; the sessions and patients lists show the
result in French and in English. Then a month as a practice has it: today's appointments imported
as planned sessions, one deleted in Tolvarek and the export imported again, and a bank file with
the rows a real one holds (a short year, the same line twice, a refund, an unreadable amount, a
payment over the largest tariff), from the session list's "Importer" menu.

Runs on a vault of its own.
"""

import datetime
import os
import tempfile
import unittest

import harness
import test_vault_security as vs
import test_patients
from ui_actions import UiActions

PASSWORD = vs.PASSWORD

FR = {"locale": "fr", "password": "Mot de passe maître", "unlock": "Déverrouiller", "import": "Importer",
      "title": "Importer des séances", "next": "Suivant", "create": "Créer un nouveau patient", "run": "Lancer l'import",
      "tx_title": "Importer des transactions", "close": "Fermer", "cancel": "Annuler", "sessions": "Séances"}
EN = {"locale": "en", "password": "Master password", "unlock": "Unlock", "import": "Import",
      "title": "Import Sessions", "cancel": "Cancel", "sessions": "Sessions"}

# A Doctolib export: ';', CRLF, a quoted header cell holding commas, a quoted cell with ';' and
# doubled quotes, accents, a blank line, a short record. Élodie has two appointments on 5 March.
EXPORT = (
    "ID;Date de début;Début;Durée;Agenda;Motif;Statut;ID patient;Nom;Prénom;Email;Téléphone;Date de naissance;"
    "\"Notes, remarques\"\r\n"
    "e1;05/03/2024;09h30;45;Cabinet;Première consultation;Honoré;D-ELO;marchand;élodie;;;12/04/1985;"
    "\"voir; \"\"dossier\"\"\"\r\n"
    "e2;05/03/2024;14h00;45;Cabinet;Suivi;Honoré;D-ELO;marchand;élodie\r\n"
    "\r\n"
    "p1;06/03/2024;10h00;50;Cabinet;Suivi;Honoré;D-PAUL;durand;paul;paul@example.org;;;\r\n"
)
# Another export as Excel saves it on a French Windows (Windows-1252): the absence and no-show
# wordings, a status no rule knows, a past appointment still upcoming and a future one.
ABSENCES = (
    "Date de début;Début;Agenda;Motif;Statut;ID patient;Nom;Prénom\r\n"
    "11/03/2024;09h00;Cabinet;Suivi;Absence excusée;D-ZOE;Mérieux;Zoé\r\n"
    "12/03/2024;09h00;Cabinet;Suivi;NON HONORÉ;D-ZOE;Mérieux;Zoé\r\n"
    "13/03/2024;09h00;Cabinet;Suivi;absence non excusee;D-ZOE;Mérieux;Zoé\r\n"
    "14/03/2024;09h00;Cabinet;Suivi;Reporté;D-ZOE;Mérieux;Zoé\r\n"
    "15/03/2024;09h00;Cabinet;Suivi;À venir;D-ZOE;Mérieux;Zoé\r\n"
    "15/03/2099;09h00;Cabinet;Suivi;À venir;D-ZOE;Mérieux;Zoé\r\n"
)
BANK = (
    "Date;Type;Patient;Agenda;Montant\r\n"
    "05/03/2024;Paiement;Élodie Marchand;Cabinet;\"60,00 €\"\r\n"
    "06/03/2024;Paiement;Paul Durand;Cabinet;60\r\n"
    "06/03/2024;Virement;Paul Durand;;10\r\n"
)


# The month: built around the time the test runs, in the zone the application runs in.
NOW = datetime.datetime.now()
TODAY = NOW.date()


def _at(delta):
    t = NOW + delta
    return t.strftime("%d/%m/%Y"), t.strftime("%Hh%M")


def _month_export():
    rows = [("m1", *_at(datetime.timedelta(hours=2)), "À venir"),     # later today (or just after midnight)
            ("m2", *_at(datetime.timedelta(hours=4)), "À venir"),
            ("m3", *_at(-datetime.timedelta(hours=3)), "À venir"),    # passed, never updated in Doctolib
            ("m4", (TODAY - datetime.timedelta(days=1)).strftime("%d/%m/%Y"), "10h00", "Honoré"),
            ("m5", (TODAY - datetime.timedelta(days=3)).strftime("%d/%m/%Y"), "09h30", "Absent non excusé")]
    lines = ["ID;Date de début;Début;Durée;Agenda;Motif;Statut;ID patient;Nom;Prénom;Email"]
    for key, date, time, status in rows:
        lines.append(f"{key};{date};{time};45;Cabinet;Suivi;{status};D-ANA;Lefèvre;Anaïs;anais@example.org")
    return "\r\n".join(lines) + "\r\n"


YESTERDAY_SHORT = (TODAY - datetime.timedelta(days=1)).strftime("%d/%m/%y")
MONTH_BANK = (
    "Date;Type;Patient;Agenda;Montant\r\n"
    f"{YESTERDAY_SHORT};Paiement;Anaïs Lefèvre;Cabinet;60,00\u00a0€\r\n"
    f"{YESTERDAY_SHORT};Paiement;Anaïs Lefèvre;Cabinet;60,00\u00a0€\r\n"
    f"{YESTERDAY_SHORT};Remboursement;Anaïs Lefèvre;Cabinet;-60,00\r\n"
    f"{YESTERDAY_SHORT};Paiement;Anaïs Lefèvre;Cabinet;-60,00\r\n"
    f"{YESTERDAY_SHORT};Paiement;Anaïs Lefèvre;Cabinet;soixante\r\n"
    f"{(TODAY - datetime.timedelta(days=3)).strftime('%d/%m/%Y')};Paiement;Anaïs Lefèvre;Cabinet;1\u00a0055,50\u00a0€\r\n"
)
BANK_STATEMENT = (
    "Compte courant n° 12345678901;;;\r\n"
    ";;;\r\n"
    "Date opération;Libellé;Débit;Crédit\r\n"
    f"{YESTERDAY_SHORT};VIR SEPA MME LEFEVRE;;60,00\r\n"
)


class ImportsTest(UiActions, unittest.TestCase):
    marked_onboarding = False
    FIND_JS = test_patients.PatientsTest.FIND_JS
    open_in = test_patients.PatientsTest.open_in
    unlocked_in = test_patients.PatientsTest.unlocked_in

    @classmethod
    def setUpClass(cls):
        cls.app = harness.app_with_own_vault("imports")
        cls.s = cls.app.session
        made = cls.app.invoke("save_master_password", {"password": PASSWORD})
        if not made.ok:
            raise AssertionError(f"the vault could not be created: {made.error!r}")
        cls.dir = tempfile.mkdtemp(prefix="tolvarek-imports-")
        cls.files = {}
        for name, data in (("export_utf16.csv", b"\xff\xfe" + EXPORT.encode("utf-16-le")),
                           ("export_rdv.csv", b"\xef\xbb\xbf" + EXPORT.encode("utf-8")),
                           ("export_excel.csv", EXPORT.encode("cp1252")),
                           ("absences.csv", ABSENCES.encode("cp1252")),
                           ("transactions.csv", BANK.encode("cp1252")),
                           ("export_mois.csv", _month_export().encode("cp1252")),
                           ("transactions_mois.csv", MONTH_BANK.encode("cp1252")),
                           ("releve_banque.csv", BANK_STATEMENT.encode("cp1252"))):
            path = os.path.join(cls.dir, name)
            with open(path, "wb") as f:
                f.write(data)
            cls.files[name] = path

    @classmethod
    def tearDownClass(cls):
        try:
            cls.app.invoke("lock_database")
        finally:
            cls.s.execute("localStorage.setItem('tolvarek.locale', 'fr'); location.reload();")
            cls.app.wait_for_status("ready")

    def dialog_text(self):
        return self.s.execute("const d = document.querySelector('[role=\"dialog\"]'); return d ? d.innerText : '';")

    def give_file(self, name):
        # The dialog's own hidden file input receives the path, as a chooser would hand it over.
        self.s.wait_for(lambda: self.s.execute("return !!document.querySelector('[data-testid=\"import-file-input\"]');"), 20, what="file input")
        el = self.s.find("[data-testid=\"import-file-input\"]")
        self.s.send_keys(el, self.files[name])

    def choose(self, select_label, value):
        done = self.s.execute(
            """const s = [...document.querySelectorAll('[role="dialog"] select')].find((x) => x.getAttribute('aria-label') === arguments[0]);
            if (!s) return false;
            Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, arguments[1]);
            s.dispatchEvent(new Event('change', { bubbles: true }));
            return true;""", select_label, value)
        self.assertTrue(done, select_label)

    def open_import(self, t):
        self.open_menu_entry(t, t["title"])
        self.click("DDoctolib")

    def open_menu_entry(self, t, entry):
        # The session list's "Importer" menu offers both imports.
        self.s.execute("localStorage.setItem('tolvarek:tour:sessions:done', '1'); location.hash = '#/sessions';")
        self.click(t["import"], timeout_s=20)
        self.click(entry, timeout_s=20)
        self.wait_text(entry)

    def screenshot(self, name):
        shots = os.environ.get("TOLVAREK_E2E_SCREENS")
        if shots:
            os.makedirs(shots, exist_ok=True)
            with open(os.path.join(shots, name), "wb") as f:
                f.write(self.s.screenshot_png())

    def kpis(self):
        return self.s.execute(
            "return Object.fromEntries([...document.querySelectorAll('[role=\"dialog\"] .tv-import-kpi')]"
            ".map((k) => [k.querySelector('.tv-import-kpi__label').textContent, k.querySelector('.tv-import-kpi__value').textContent]));")

    def scan_figures(self):
        self.wait_text("Que faire de chaque type de séance ?", 30)
        return self.s.execute("return [...document.querySelectorAll('.tv-import-kpi')].map((k) => k.innerText).join('|');")

    def test_1_import_appointments_and_payments_in_french(self):
        # The catalogue and the two patients on record exist before the page first reads them.
        self.assertTrue(self.app.invoke("unlock_database", {"password": PASSWORD}).ok)
        standard = self.app.invoke("create_tariff", {"input": {"label": "Séance", "invoice_label": None, "amount": 60, "amount_minor": 6000,
                                                               "currency": "EUR", "is_active": True, "is_cancellation": False, "is_default": True}})
        self.assertTrue(standard.ok, standard.error)
        blank = dict.fromkeys(("civility", "preferred_first_name", "default_tariff_id", "email", "phone", "sex",
                               "address_number", "address_type", "address_street", "address_postal_code", "address_city",
                               "address_complement", "notes", "expected_currency"))
        for first, last, birth, email in (("Élodie", "Marchand", "1985-04-12", None), ("Paul", "Durand", None, "autre@example.org")):
            made = self.app.invoke("create_patient", {"input": {**blank, "first_name": first, "last_name": last, "birth_date": birth,
                                                                "email": email, "mutuelle_sessions": 0}})
            self.assertTrue(made.ok, made.error)
        self.assertTrue(self.app.invoke("lock_database").ok)
        self.unlocked_in(FR)

        # The UTF-16LE copy, the Windows-1252 copy Excel writes and the UTF-8 file with its mark
        # give the same scan.
        self.open_import(FR)
        self.give_file("export_utf16.csv")
        utf16 = self.scan_figures()
        self.click(FR["cancel"])
        self.open_import(FR)
        self.give_file("export_excel.csv")
        self.assertEqual(self.scan_figures(), utf16)
        self.click(FR["cancel"])
        self.open_import(FR)
        self.give_file("export_rdv.csv")
        self.assertEqual(self.scan_figures(), utf16)
        self.assertIn("3", utf16)

        # Élodie pairs automatically; Paul's namesake differs by e-mail and is created anew.
        self.click(FR["next"])
        self.s.wait_for(lambda: self.has_testid("import-conflict-card"), 20, what="conflict card")
        self.click(FR["create"])
        self.click(FR["run"])
        self.s.wait_for(lambda: self.has_testid("import-result-banner"), 30, what="result")
        self.assertIn("3 séances importées avec succès", self.dialog_text())
        patients = self.app.invoke("get_all_patients").value
        self.assertEqual(sorted((p["first_name"], p["last_name"], p["session_count"]) for p in patients),
                         [("Paul", "DURAND", 0), ("Paul", "DURAND", 1), ("Élodie", "MARCHAND", 2)])
        merges = self.app.invoke("list_patient_merge_events", {"patientId": [p for p in patients if p["first_name"] == "Élodie"][0]["id"]})
        self.assertEqual([e["merge_kind"] for e in merges.value], ["auto"])

        # The bank export, in Windows-1252: Élodie's payment could be either session of the day.
        self.s.click(self.s.find("[data-testid=\"import-next-import_transactions\"]"))
        self.wait_text(FR["tx_title"])
        self.give_file("transactions.csv")
        self.s.wait_for(lambda: self.has_testid("tx-import-rows"), 30, what="bank scan")
        label = [l for l in self.s.execute("return [...document.querySelectorAll('[role=\"dialog\"] select')].map((s) => s.getAttribute('aria-label'));") if l]
        self.assertEqual(label, ["Aperçu du fichier 2"])
        elodie_sessions = self.app.invoke("list_sessions", {"query": {"page": 1, "page_size": 10, "search": "marchand"}})
        later = max((s for s in elodie_sessions.value["items"]), key=lambda s: s["date_start"]) if elodie_sessions.ok else None
        self.assertIsNotNone(later, elodie_sessions.error)
        self.choose("Aperçu du fichier 2", str(later["session_id"]))
        self.s.click(self.s.find("[data-testid=\"tx-import-run\"]"))
        self.s.wait_for(lambda: self.has_testid("import-result-banner"), 30, what="bank result")
        self.assertIn("2 séances marquées payées", self.dialog_text())
        self.click(FR["close"])
        paid = self.app.invoke("get_session", {"id": later["session_id"]}).value
        self.assertEqual(paid["payment_status"], "paid")

        # The lists show it.
        self.s.wait_for(lambda: self.s.execute("return document.querySelectorAll('[data-testid=\"session-row\"]').length;") == 3, 20, what="three sessions")
        self.s.execute("location.hash = '#/patients';")
        self.s.wait_for(lambda: "MARCHAND" in self.s.execute("return document.querySelector('[data-testid=\"page-patients\"]')?.innerText || '';"), 20, what="patients")

    def test_2_lists_and_dialog_in_english(self):
        self.unlocked_in(EN)
        self.s.execute("localStorage.setItem('tolvarek:tour:sessions:done', '1'); location.hash = '#/sessions?action=import';")
        try:
            self.wait_text(EN["title"], 20)
        except AssertionError:
            print("\nhash:", self.s.execute("return location.hash;"), "\nbody:", self.s.execute("return document.body.innerText.slice(0, 600);"))
            raise
        self.click(EN["cancel"])
        self.s.wait_for(lambda: self.s.execute("return document.querySelectorAll('[data-testid=\"session-row\"]').length;") == 3, 20, what="three sessions")
        self.wait_text(EN["sessions"])
        self.s.execute("location.hash = '#/patients';")
        self.s.wait_for(lambda: self.s.execute("return (document.querySelector('[data-testid=\"page-patients\"]')?.innerText || '').split('DURAND').length - 1;") >= 2, 20, what="both patients named Durand")
        self.assertTrue(self.app.invoke("lock_database").ok)

    def test_3_absences_are_never_paid_and_unknown_statuses_are_told(self):
        self.unlocked_in(FR)
        self.open_import(FR)
        self.give_file("absences.csv")
        self.scan_figures()
        text = self.dialog_text()
        for part in ("Rendez-vous passés encore « À venir »", "Rendez-vous futurs", "Lignes qui ne seront pas importées : 1",
                     "Statut Doctolib inconnu : « Reporté »"):
            self.assertIn(part, text)
        shots = os.environ.get("TOLVAREK_E2E_SCREENS")
        if shots:
            os.makedirs(shots, exist_ok=True)
            with open(os.path.join(shots, "imports_absences_options.png"), "wb") as f:
                f.write(self.s.screenshot_png())
        self.click(FR["run"])
        self.s.wait_for(lambda: self.has_testid("import-result-banner"), 30, what="result")
        self.assertIn("Statut Doctolib inconnu : « Reporté »", self.dialog_text())
        self.click("Terminer")
        found = self.app.invoke("list_sessions", {"query": {"page": 1, "page_size": 20, "search": "mérieux"}})
        self.assertTrue(found.ok, found.error)
        got = sorted((s["date_start"][:10], s["status"], s["payment_status"]) for s in found.value["items"])
        self.assertEqual(got, [("2024-03-11", "cancelled", "unpaid"), ("2024-03-12", "no_show", "unpaid"),
                               ("2024-03-13", "no_show", "unpaid"), ("2099-03-15", "to_do", "unpaid")])
        self.assertTrue(self.app.invoke("lock_database").ok)

    def test_4_a_month_today_a_deleted_session_and_a_real_bank_file(self):
        self.unlocked_in(FR)
        self.open_import(FR)
        self.give_file("export_mois.csv")
        self.scan_figures()
        tiles = self.kpis()
        # Two appointments still ahead today, yesterday's and the missed one: four to import.
        self.assertEqual(tiles["À importer"], "4", tiles)
        self.assertEqual(tiles["Passés encore « À venir »"], "1", tiles)
        self.screenshot("imports_month_options.png")
        self.click(FR["run"])
        self.s.wait_for(lambda: self.has_testid("import-result-banner"), 30, what="result")
        text = self.dialog_text()
        self.assertIn("4 séances importées avec succès", text)
        self.assertIn("1 rendez-vous passé encore « À venir » ignoré.", text)
        self.click("Terminer")
        found = self.app.invoke("list_sessions", {"query": {"page": 1, "page_size": 20, "search": "lefèvre"}})
        self.assertTrue(found.ok, found.error)
        sessions = sorted(found.value["items"], key=lambda x: x["date_start"])
        self.assertEqual([x["status"] for x in sessions], ["no_show", "completed", "to_do", "to_do"])

        # The practitioner deletes the first planned session; the same export again brings it not back.
        planned = sessions[2]
        self.assertTrue(self.app.invoke("delete_session", {"id": planned["session_id"]}).ok)
        self.open_import(FR)
        self.give_file("export_mois.csv")
        self.scan_figures()
        self.assertEqual(self.kpis()["À importer"], "0")
        text = self.dialog_text()
        self.assertIn("Déjà importées", text)
        self.assertIn("Supprimées dans Tolvarek, non réimportées", text)
        self.click(FR["run"])
        self.s.wait_for(lambda: self.has_testid("import-result-banner"), 30, what="result")
        text = self.dialog_text()
        for part in ("0 séance importée avec succès", "3 séances déjà importées.", "1 séance supprimée dans Tolvarek, non réimportée.",
                     "1 rendez-vous passé encore « À venir » ignoré."):
            self.assertIn(part, text)
        self.assertNotIn("séances à venir ont été ignorées", text)
        self.screenshot("imports_month_reimport.png")
        self.click("Terminer")
        again = self.app.invoke("list_sessions", {"query": {"page": 1, "page_size": 20, "search": "lefèvre"}})
        self.assertEqual(len(again.value["items"]), 3)

        # A bank's own statement is refused, naming the columns the import reads.
        self.open_menu_entry(FR, FR["tx_title"])
        self.give_file("releve_banque.csv")
        self.wait_text("Ce fichier n'est pas un export de transactions que Tolvarek sait lire : il faut les colonnes Date, Type, Patient et "
                       "Montant. Le relevé d'une banque dans sa propre présentation (Date opération, Libellé, Débit, Crédit…) n'est pas lu.")
        self.click(FR["cancel"])

        # The transactions file: every row listed and counted once.
        self.open_menu_entry(FR, FR["tx_title"])
        self.give_file("transactions_mois.csv")
        self.s.wait_for(lambda: self.has_testid("tx-import-rows"), 30, what="bank scan")
        self.assertEqual(self.kpis(), {"Transactions détectées": "6", "À importer": "1", "Ambiguës": "0", "Sans séance": "0",
                                       "Refusées": "4", "Autres opérations": "1"})
        rows = self.s.execute("return document.querySelectorAll('[data-testid=\"tx-import-rows\"] tbody tr').length;")
        self.assertEqual(rows, 6)
        text = self.dialog_text()
        yesterday = (TODAY - datetime.timedelta(days=1)).strftime("%d/%m/%Y")
        self.assertIn(yesterday, text)  # 08/12/26 read day first, shown in full
        for part in ("Doublon de la ligne 2", "Pas un paiement (Remboursement) : laissée de côté",
                     "Montant négatif « -60,00 » : un remboursement ne marque aucune séance payée",
                     "Montant « soixante » invalide, format attendu XX,XX", "au-delà du plus grand tarif possible"):
            self.assertIn(part, text)
        self.screenshot("imports_month_bank_options.png")
        self.s.click(self.s.find("[data-testid=\"tx-import-run\"]"))
        self.s.wait_for(lambda: self.has_testid("import-result-banner"), 30, what="bank result")
        self.assertIn("1 séance marquée payée, 4 lignes non appliquées", self.dialog_text())
        self.screenshot("imports_month_bank_result.png")
        self.click(FR["close"])
        paid = [x for x in self.app.invoke("list_sessions", {"query": {"page": 1, "page_size": 20, "search": "lefèvre"}}).value["items"]
                if x["payment_status"] == "paid"]
        self.assertEqual([x["status"] for x in paid], ["completed"])
        self.assertTrue(self.app.invoke("lock_database").ok)


if __name__ == "__main__":
    unittest.main()
