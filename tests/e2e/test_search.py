"""The global search through the real window: the top bar's palette finds a patient by name and
note passages by words, with their badges; a note hit opens the patient's notes tab; the results
page lists every hit. In French and then in English, on a vault of its own.
"""

import unittest

import harness
import test_patients
import test_vault_security as vs
from ui_actions import ELEMENT_KEY, UiActions

PASSWORD = vs.PASSWORD
FIRST = "Aurélien"
LAST = "Quenouille"
WORD = "sérendipité"
NOTES = 6  # one more than the palette shows, so its see-all button appears

FR = {
    "locale": "fr", "password": "Mot de passe maître", "unlock": "Déverrouiller", "lock": "Verrouiller l'application",
    "placeholder": "Recherche globale", "patients": "Patients", "notes": "Notes", "min": "Saisissez au moins 2 caractères pour lancer la recherche.",
    "see_all": "Afficher tous les résultats", "title": "Résultats de recherche", "empty": "Aucun résultat",
    "date": "02/03/2026", "loading_toast": "Chargement du modèle IA en cours…", "error_toast": "Erreur IA : AI model unavailable",
}
EN = {
    "locale": "en", "password": "Master password", "unlock": "Unlock", "lock": "Lock application",
    "placeholder": "Global search", "patients": "Patients", "notes": "Notes", "min": "Type at least 2 characters to start searching.",
    "see_all": "View all results", "title": "Search results", "empty": "No results found",
    "date": "02/03/2026", "loading_toast": "Loading AI model…", "error_toast": "AI error: AI model unavailable",
}

TOASTS_JS = """
window.__toastsSeen = [];
new MutationObserver(() => {
  for (const t of document.querySelectorAll('[data-sonner-toast]')) {
    const text = t.textContent.trim();
    if (text && !window.__toastsSeen.includes(text)) window.__toastsSeen.push(text);
  }
}).observe(document.body, { childList: true, subtree: true, characterData: true });
"""

OPTIONS_JS = """
return [...document.querySelectorAll('#global-search-listbox [role="option"]')].map((o) => ({
  kind: o.querySelector('.tv-search-option__kind')?.textContent ?? '',
  label: o.querySelector('.tv-search-option__label')?.textContent ?? '',
  marked: [...o.querySelectorAll('mark')].map((m) => m.textContent),
}));
"""


class SearchTest(UiActions, unittest.TestCase):
    marked_onboarding = False
    unlocked_in = test_patients.PatientsTest.unlocked_in

    # The patients test's unlock, with a record of every toast shown from the moment the password
    # is sent: the indexing toasts come and go while the frame opens.
    def open_in(self, locale, password_label, submit):
        self.open_lock_screen(locale)
        self.s.execute(TOASTS_JS)
        self.type(password_label, PASSWORD)
        self.click(submit)
        self.wait_unlocked()

    def toasts(self):
        return self.s.execute("return window.__toastsSeen || [];")

    @classmethod
    def setUpClass(cls):
        cls.app = harness.app_with_own_vault("search")
        cls.s = cls.app.session
        made = cls.app.invoke("save_master_password", {"password": PASSWORD})
        if not made.ok:
            raise AssertionError(f"the vault could not be created: {made.error!r}")
        opened = cls.app.invoke("unlock_database", {"password": PASSWORD})
        assert opened.ok, opened.error
        # The records are set up through the bridge; what is tested is finding them on screen.
        blank = dict.fromkeys(("civility", "preferred_first_name", "default_tariff_id", "email", "phone", "sex", "birth_date",
                               "address_number", "address_type", "address_street", "address_postal_code", "address_city",
                               "address_complement", "notes", "expected_currency"))
        patient = cls.app.invoke("create_patient", {"input": {**blank, "first_name": FIRST, "last_name": LAST, "mutuelle_sessions": 0}})
        assert patient.ok, patient.error
        cls.patient_id = patient.value["id"]
        cls.sessions = []
        for i in range(NOTES):
            session = cls.app.invoke("create_session", {"input": {
                "patient_id": cls.patient_id, "date_start": f"2026-03-{2 + i:02d}T10h00", "duration_min": 45, "modality": "in_person",
                "motive": "new_patient" if i == 0 else "follow_up", "status": "completed", "payment_status": "unpaid",
                "tariff_id": None, "payment_method": None}})
            assert session.ok, session.error
            cls.sessions.append(session.value["id"])
            saved = cls.app.invoke("update_session_note", {"input": {
                "session_id": session.value["id"], "content_raw": f"<p>Séance {i} : moment de {WORD} au travail.</p>"}})
            assert saved.ok, saved.error
        cls.app.invoke("lock_database")

    @classmethod
    def tearDownClass(cls):
        try:
            if cls.marked_onboarding:
                cls.app.invoke("unlock_database", {"password": PASSWORD})
                cls.app.invoke("reset_onboarding")
        finally:
            cls.app.invoke("lock_database")
            cls.s.execute("localStorage.setItem('tolvarek.locale', 'fr'); location.reload();")
            cls.app.wait_for_status("ready")
            harness.stop_app()

    def hash(self):
        return self.s.execute("return location.hash;")

    def field(self):
        return self.element("input", self.t["placeholder"], 20)

    def search_for(self, text):
        el = self.field()
        self.s.click(el)
        # Erased key by key, then typed: a WebDriver clear is not seen by the page's handlers.
        length = self.s.execute("return arguments[0].value.length;", {ELEMENT_KEY: el})
        self.s.send_keys(el, "\ue010" + "\ue003" * length + text)
        self.assertEqual(self.s.execute("return arguments[0].value;", {ELEMENT_KEY: el}), text)

    def options(self):
        return self.s.execute(OPTIONS_JS)

    def flow(self, t):
        self.t = t
        self.unlocked_in(t)
        self.s.execute("localStorage.setItem('tolvarek:tour:patient:done', '1'); localStorage.setItem('tolvarek:tour:global:done', '1');")
        # The embedding worker reports its model load; without pinned model files it fails closed
        # and says so, while the search by words goes on.
        self.s.wait_for(lambda: any(t["loading_toast"] in x for x in self.toasts()), 20, what="the model loading toast")
        self.s.wait_for(lambda: any(t["error_toast"] in x for x in self.toasts()), 20, what="the AI error toast")
        # The unlock queued a full rebuild: wait until the index answers by words.
        self.s.wait_for(lambda: len((self.app.invoke("search_global", {"query": WORD}).value or {}).get("notes", [])) == NOTES,
                        30, what="the notes indexed")

        # One character asks for more; a name finds the patient, with its badge and the typed part marked.
        self.search_for("q")
        self.wait_text(t["min"])
        self.search_for("quenouil")
        self.s.wait_for(lambda: any(o["kind"] == t["patients"] for o in self.options()), 20, what="a patient option")
        first = self.options()[0]
        self.assertEqual((first["kind"], first["label"]), (t["patients"], f"{FIRST} {LAST.upper()}"))
        self.assertEqual(first["marked"], ["QUENOUIL"])

        # Words of the notes: five passages shown, each labelled with the patient and the session date.
        self.search_for(WORD)
        self.s.wait_for(lambda: len(self.options()) == 5, 20, what="five note options")
        self.assertTrue(all(o["kind"] == t["notes"] for o in self.options()))
        self.assertTrue(any(o["label"].endswith(t["date"]) for o in self.options()), self.options())
        self.assertIn(WORD, self.options()[0]["marked"])

        # See all: the results page lists the six passages.
        self.click(t["see_all"])
        self.s.wait_for(lambda: self.hash() == "#/search", 20, what="the results page")
        self.wait_text(t["title"])
        results = "return document.querySelectorAll('.tv-search-result[data-kind=\"note\"]').length;"
        self.s.wait_for(lambda: self.s.execute(results) == NOTES, 20, what="every note on the page")

        # A passage opens its patient's notes tab, on that session.
        self.search_for(WORD)
        self.s.wait_for(lambda: len(self.options()) == 5, 20, what="five note options")
        self.s.send_keys(self.field(), "\ue007")  # Enter chooses the highlighted (first) entry
        self.s.wait_for(lambda: self.hash().startswith(f"#/patients/{self.patient_id}/notes"), 20, what="the notes tab")
        self.assertIn("sessionId=", self.hash())

        # Ctrl+K focuses the field from anywhere; a text found nowhere says so.
        self.s.execute("document.activeElement?.blur();")
        ctrl = "\ue009"
        self.s._call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": [
            {"type": "keyDown", "value": ctrl}, {"type": "keyDown", "value": "k"},
            {"type": "keyUp", "value": "k"}, {"type": "keyUp", "value": ctrl}]}]})
        focused = f"return document.activeElement?.getAttribute('aria-label') === {t['placeholder']!r};"
        self.s.wait_for(lambda: self.s.execute(focused), 10, what="the field focused by Ctrl+K")
        self.search_for("zzqqxx")
        self.wait_text(t["empty"])

    def lock(self, t):
        self.app.invoke("lock_database")
        self.s.execute("location.reload();")
        self.app.wait_for_status("ready")

    def test_1_search_in_french(self):
        try:
            self.flow(FR)
        finally:
            self.lock(FR)

    def test_2_search_in_english(self):
        try:
            self.flow(EN)
        finally:
            self.lock(EN)


if __name__ == "__main__":
    unittest.main()
