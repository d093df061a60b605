"""The global search through the real window: the top bar's palette finds a patient by name and
note passages by words and by meaning, with their badges; a note hit opens the patient's notes tab;
the results page lists every hit with its semantic or hybrid badge. In French and then in English,
on a vault of its own, with the tiny test model (tests/model) served from 127.0.0.1.
"""

import functools
import hashlib
import http.server
import os
import re
import subprocess
import tempfile
import threading
import unittest
import urllib.parse

import harness
import test_patients
import test_vault_security as vs
from ui_actions import ELEMENT_KEY, UiActions

PASSWORD = vs.PASSWORD
FIRST = "Aurélien"
LAST = "Quenouille"
WORD = "sérendipité"
NOTES = 6  # one more than the palette shows, so its see-all button appears
# For the test model "travail" and "emploi" share a meaning, as do "angoisse" and "anxiété"; the
# other words of the notes have none.
SYNONYM = "emploi"
ANXIOUS_NOTE = "<p>Le patient évoque son angoisse.</p>"
ANXIOUS_QUERY = "anxiété"
ANXIOUS_DATE = "20/03/2026"

FR = {
    "locale": "fr", "password": "Mot de passe maître", "unlock": "Déverrouiller", "lock": "Verrouiller l'application",
    "placeholder": "Recherche globale", "patients": "Patients", "notes": "Notes", "min": "Saisissez au moins 2 caractères pour lancer la recherche.",
    "see_all": "Afficher tous les résultats", "title": "Résultats de recherche", "empty": "Aucun résultat",
    "date": "02/03/2026", "loading_toast": "Chargement du modèle IA en cours…", "error_toast": "Erreur IA",
    "semantic": "sémantique", "hybrid": "hybride",
}
EN = {
    "locale": "en", "password": "Master password", "unlock": "Unlock", "lock": "Lock application",
    "placeholder": "Global search", "patients": "Patients", "notes": "Notes", "min": "Type at least 2 characters to start searching.",
    "see_all": "View all results", "title": "Search results", "empty": "No results found",
    "date": "02/03/2026", "loading_toast": "Loading AI model…", "error_toast": "AI error",
    "semantic": "semantic", "hybrid": "hybrid",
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


RESULTS_JS = """
return [...document.querySelectorAll('.tv-search-result[data-kind="note"]')].map((r) => r.textContent);
"""


class _QuietFiles(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve_test_model():
    """Makes the test model and serves it on 127.0.0.1; gives the server, its address and the pins."""
    folder = tempfile.mkdtemp(prefix="tolvarek-model-")
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "model", "make_test_model.py")
    subprocess.run(["/usr/bin/python3", script, folder], check=True)
    pins = []
    for name in ("model.onnx", "tokenizer.json"):
        with open(os.path.join(folder, name), "rb") as f:
            pins.append(f"{name}={hashlib.sha256(f.read()).hexdigest()}")
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(_QuietFiles, directory=folder))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://127.0.0.1:{server.server_address[1]}", ",".join(pins)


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

    def found(self, query):
        return (self.app.invoke("search_global", {"query": query}).value or {}).get("notes", [])

    def toasts(self):
        return self.s.execute("return window.__toastsSeen || [];")

    @classmethod
    def setUpClass(cls):
        # The application reads where its model comes from, and the files' pins, at start-up.
        cls.model_server, base_url, pins = serve_test_model()
        os.environ["TOLVAREK_MODEL_BASE_URL"] = base_url
        os.environ["TOLVAREK_MODEL_SHA256"] = pins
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
        anxious = cls.app.invoke("create_session", {"input": {
            "patient_id": cls.patient_id, "date_start": "2026-03-20T10h00", "duration_min": 45, "modality": "in_person",
            "motive": "follow_up", "status": "completed", "payment_status": "unpaid", "tariff_id": None, "payment_method": None}})
        assert anxious.ok, anxious.error
        cls.anxious_session = anxious.value["id"]
        saved = cls.app.invoke("update_session_note", {"input": {"session_id": cls.anxious_session, "content_raw": ANXIOUS_NOTE}})
        assert saved.ok, saved.error
        cls.app.invoke("lock_database")

    @classmethod
    def tearDownClass(cls):
        try:
            if cls.marked_onboarding:
                cls.app.invoke("unlock_database", {"password": PASSWORD})
                cls.app.invoke("reset_onboarding")
        finally:
            try:
                cls.app.invoke("lock_database")
                cls.s.execute("localStorage.setItem('tolvarek.locale', 'fr'); location.reload();")
                cls.app.wait_for_status("ready")
                harness.stop_app()
            finally:
                os.environ.pop("TOLVAREK_MODEL_BASE_URL", None)
                os.environ.pop("TOLVAREK_MODEL_SHA256", None)
                cls.model_server.shutdown()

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
        # The embedding worker reports its model load, then embeds every chunk.
        self.s.wait_for(lambda: any(t["loading_toast"] in x for x in self.toasts()), 20, what="the model loading toast")
        # The unlock queued a full rebuild: wait until the index answers by words and by meaning.
        self.s.wait_for(lambda: len(self.found(WORD)) == NOTES, 30, what="the notes indexed")
        self.s.wait_for(lambda: [n["match_source"] for n in self.found(SYNONYM)] == ["semantic"] * NOTES, 30,
                        what="the notes embedded")
        self.assertFalse([x for x in self.toasts() if t["error_toast"] in x])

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

        # By meaning: a word found in no note finds the passage of the same meaning, which opens.
        self.search_for(ANXIOUS_QUERY)
        self.s.wait_for(lambda: len(self.options()) == 1, 20, what="the passage found by meaning")
        self.assertEqual(self.options()[0]["kind"], t["notes"])
        self.assertTrue(self.options()[0]["label"].endswith(ANXIOUS_DATE), self.options())
        before = self.hash()
        self.s.send_keys(self.field(), "\ue007")
        self.s.wait_for(lambda: self.hash() != before, 20, what="the semantic hit's note")
        opened = re.search(r'sessionId="?(\d+)', urllib.parse.unquote(self.hash()))
        self.assertEqual(opened and opened.group(1), str(self.anxious_session), self.hash())

        # The results page badges what was found by meaning alone, and by words and meaning both.
        for query, badge in ((SYNONYM, t["semantic"]), ("travail", t["hybrid"])):
            self.search_for(query)
            self.s.wait_for(lambda: len(self.options()) == 5, 20, what=f"five options for {query}")
            self.click(t["see_all"])
            self.s.wait_for(lambda: self.hash().startswith("#/search"), 20, what="the results page")
            badged = lambda: (lambda rows: len(rows) == NOTES and all(badge in r for r in rows))(self.s.execute(RESULTS_JS))
            self.s.wait_for(badged, 20, what=f"every note for {query} with the badge {badge!r}")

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
