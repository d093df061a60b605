"""A session note through the real window: written with formats on the patient page's notes tab,
saved, then another session chosen through the discard confirmation, in French and then in English.

Leaves the shared vault as it found it: locked, French, without this test's patient or sessions.
"""

import unittest

import harness
import test_vault_security as vs
import test_patients
from ui_actions import FIND_JS, UiActions

PASSWORD = vs.PASSWORD
FIRST = "Ombeline"
LAST = "Castagné"

FR = {
    "locale": "fr", "password": "Mot de passe maître", "unlock": "Déverrouiller", "lock": "Verrouiller l'application",
    "bold": "Gras", "h2": "Titre H2", "unsaved": "Modifications non enregistrées", "save": "Enregistrer la note",
    "saved": "Note enregistrée", "discard_title": "Abandonner les modifications ?", "keep": "Continuer l'édition",
    "discard": "Abandonner",
}
EN = {
    "locale": "en", "password": "Master password", "unlock": "Unlock", "lock": "Lock application",
    "bold": "Bold", "h2": "Heading 2", "unsaved": "Unsaved changes", "save": "Save note",
    "saved": "Note saved", "discard_title": "Discard changes?", "keep": "Keep editing", "discard": "Discard",
}
# Each language writes in two past sessions of its own; both languages show a date as dd/mm/yyyy.
SLOTS = {"fr": (("2026-03-02T10h00", "02/03/2026"), ("2026-03-09T10h00", "09/03/2026")),
         "en": (("2026-03-16T10h00", "16/03/2026"), ("2026-03-23T10h00", "23/03/2026"))}

# WebDriver's key codes: Enter, Home, End, the right arrow, Shift held, and every key released.
ENTER, HOME, END, RIGHT, SHIFT, RELEASE = "\ue007", "\ue011", "\ue010", "\ue014", "\ue008", "\ue000"
AREA = ".tv-note-editor__area"

# Adds to the shared finder: a button by its accessible name, the shown dialog's own buttons, and
# an element by a CSS selector.
_FIND_JS = FIND_JS.replace(
    'if (kind === "testid")',
    """if (kind === "aria") return [...document.querySelectorAll("button")].find((b) => b.getAttribute("aria-label") === text && onTop(b)) || null;
if (kind === "dialogbutton") {
  const dialog = document.querySelector('[role="alertdialog"], [role="dialog"]');
  const b = dialog && [...dialog.querySelectorAll("button")].find((x) => x.textContent.trim() === text);
  return onTop(b) ? b : null;
}
if (kind === "css") {
  const el = document.querySelector(text);
  return el && shown(el) ? el : null;
}
if (kind === "testid")""",
)


class NotesTest(UiActions, unittest.TestCase):
    marked_onboarding = False
    FIND_JS = _FIND_JS
    open_in = test_patients.PatientsTest.open_in
    unlocked_in = test_patients.PatientsTest.unlocked_in

    @classmethod
    def setUpClass(cls):
        # A vault of its own, made by the backend: the class may run alone or beside others.
        cls.app = harness.app_with_own_vault("notes", PASSWORD)
        cls.s = cls.app.session

    @classmethod
    def tearDownClass(cls):
        try:
            cls.app.invoke("unlock_database", {"password": PASSWORD})
            for p in cls.app.invoke("get_all_patients").value or []:
                if p.get("first_name") == FIRST:
                    for s in cls.app.invoke("get_patient_session_timeline", {"patientId": p["id"]}).value or []:
                        cls.app.invoke("delete_session", {"id": s["session_id"]})
                    cls.app.invoke("delete_patient", {"id": p["id"]})
            if cls.marked_onboarding:
                cls.app.invoke("reset_onboarding")
        finally:
            cls.app.invoke("lock_database")
            cls.s.execute("localStorage.setItem('tolvarek.locale', 'fr'); location.reload();")
            cls.app.wait_for_status("ready")

    def ok(self, command, args):
        reply = self.app.invoke(command, args)
        self.assertTrue(reply.ok, f"{command}: {reply.error}")
        return reply.value

    def patient(self):
        listed = [p for p in self.ok("get_all_patients", {}) if p["first_name"] == FIRST]
        if listed:
            return listed[0]
        blank = dict.fromkeys(("civility", "preferred_first_name", "default_tariff_id", "email", "phone", "sex", "birth_date",
                               "address_number", "address_type", "address_street", "address_postal_code", "address_city",
                               "address_complement", "notes", "expected_currency"))
        return self.ok("create_patient", {"input": {**blank, "first_name": FIRST, "last_name": LAST, "mutuelle_sessions": 0}})

    def book(self, patient_id, start):
        first = not self.ok("get_patient_session_timeline", {"patientId": patient_id})
        return self.ok("create_session", {"input": {
            "patient_id": patient_id, "date_start": start, "duration_min": 45, "modality": "in_person",
            "motive": "new_patient" if first else "follow_up", "status": "completed", "payment_status": "unpaid",
            "tariff_id": None, "payment_method": None}})["id"]

    def stored_note(self, patient_id, session_id):
        items = self.ok("get_patient_session_timeline", {"patientId": patient_id})
        return next(i["note_full"] for i in items if i["session_id"] == session_id)

    def area_text(self):
        return self.s.execute(f"return document.querySelector('{AREA}')?.innerText ?? null;")

    def write(self, text):
        self.s.send_keys(self.element("css", AREA), text)

    def dialog_shown(self):
        return self.s.execute("return !!document.querySelector('[role=\"alertdialog\"], [role=\"dialog\"]');")

    def flow(self, t):
        try:
            self.steps(t)
        except Exception:
            # What stood where the toolbar's buttons are, for the failure's report.
            probe = "return [...document.querySelectorAll('.tv-note-editor__tool')].map((b) => { const r = b.getBoundingClientRect(); " \
                    "const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2); " \
                    "return `${b.getAttribute('aria-label')} ${Math.round(r.top)} ${hit ? hit.outerHTML.slice(0, 80) : 'nothing'}`; });"
            print(f"\ntoolbar: {self.s.execute(probe)!r}")
            shown = "return [document.querySelector('[data-testid=\"notes-selected-date\"]')?.textContent, document.body.innerText.slice(0, 2000)];"
            print(f"shown: {self.s.execute(shown)!r}")
            raise

    def steps(self, t):
        self.unlocked_in(t)
        # The patient page's guided tour is the screen walk's to show; here it would cover the toolbar.
        self.s.execute("localStorage.setItem('tolvarek:tour:patient:done', '1'); localStorage.setItem('tolvarek:tour:global:done', '1');")
        patient = self.patient()
        (first_start, first_label), (second_start, second_label) = SLOTS[t["locale"]]
        first = self.book(patient["id"], first_start)
        second = self.book(patient["id"], second_start)
        self.ok("update_session_note", {"input": {"session_id": second, "content_raw": "<p>Déjà écrit</p>"}})

        # The route opens the notes tab on the session it names; the editor loads as its own file.
        # From elsewhere: on the same patient's page an earlier choice of session would stay.
        self.s.execute("location.hash = '#/patients';")
        self.s.wait_for(lambda: not self.find("css", AREA), 10, what="notes tab left")
        self.s.execute(f"location.hash = '#/patients/{patient['id']}/notes?sessionId={first}';")
        self.element("css", AREA, timeout_s=30)
        self.assertEqual(self.s.execute("return document.querySelector('[role=\"tabpanel\"]').id;"), "patient-tab-panel-notes")
        self.s.click(self.element("css", AREA))

        # A heading, then a line whose first word is made bold, through the toolbar and the keyboard
        # (Home, then the word selected with Shift and the arrow keys).
        self.click(t["h2"], kind="aria")
        self.write("Bilan" + ENTER + "calme ensuite")
        self.write(HOME + SHIFT + RIGHT * 5 + RELEASE)
        self.click(t["bold"], kind="aria")
        self.wait_text(t["unsaved"])
        self.click(t["save"])
        self.wait_text(t["saved"])
        self.wait_gone(t["unsaved"])
        written = "<h2>Bilan</h2><p><strong>calme</strong> ensuite</p>"
        self.assertEqual(self.stored_note(patient["id"], first), written)

        # A further edit, then another session: kept on "keep editing", dropped on "discard".
        self.write(END + " encore")
        self.wait_text(t["unsaved"])
        self.click(second_label)
        self.wait_text(t["discard_title"])
        self.click(t["keep"], kind="dialogbutton")
        self.s.wait_for(lambda: not self.dialog_shown(), 10, what="dialog closed")
        self.assertIn("ensuite encore", self.area_text())
        self.click(second_label)
        self.wait_text(t["discard_title"])
        self.click(t["discard"], kind="dialogbutton")
        self.s.wait_for(lambda: (self.area_text() or "").strip() == "Déjà écrit", 20, what="the other session's note")
        self.assertEqual(self.s.execute("return document.querySelector('[data-testid=\"notes-selected-date\"]').textContent;"), second_label)
        self.assertFalse(self.find("text", t["unsaved"]))
        self.assertEqual(self.stored_note(patient["id"], first), written)

        # Back on the first session, its saved note as it was written.
        self.click(first_label)
        self.s.wait_for(lambda: (self.area_text() or "").startswith("Bilan"), 20, what="the saved note")
        bold = self.s.execute(f"return [...document.querySelectorAll('{AREA} strong')].map((b) => b.textContent);")
        self.assertEqual(bold, ["calme"])

    def lock(self, t):
        self.click(t["lock"])
        self.s.wait_for(lambda: self.has_testid("lock-unlock"), 20, what="unlock form")

    def test_1_write_save_and_switch_in_french(self):
        self.flow(FR)
        self.lock(FR)

    def test_2_write_save_and_switch_in_english(self):
        self.flow(EN)
        self.lock(EN)


if __name__ == "__main__":
    unittest.main()
