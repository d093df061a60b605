"""Sessions through the real window: booked from the patient page and from the session list, found
by a search, edited on the session page, in French and then in English.

Leaves the shared vault as it found it: locked, French, without this test's patient or sessions.
"""

import os
import subprocess
import unittest

import harness
import test_vault_security as vs
import test_patients
from ui_actions import FIND_JS, UiActions

PASSWORD = vs.PASSWORD
FIRST = "Maëlle"
LAST = "Quintard"

FR = {
    "locale": "fr", "password": "Mot de passe maître", "unlock": "Déverrouiller", "new_session": "Nouvelle séance",
    "add": "Ajouter une séance", "date": "Date et heure *", "duration": "Durée (min) *", "patient": "Patient *",
    "save": "Enregistrer", "search": "Rechercher par prénom ou nom", "open": "Ouvrir", "saved": "Séance mise à jour.",
    "back": "Retour aux séances", "lock": "Verrouiller l'application", "empty": "Aucune séance ne correspond à vos filtres actuels.",
}
EN = {
    "locale": "en", "password": "Master password", "unlock": "Unlock", "new_session": "New session",
    "add": "Add session", "date": "Date and time *", "duration": "Duration (min) *", "patient": "Patient *",
    "save": "Save", "search": "Search by first or last name", "open": "Open", "saved": "Session updated.",
    "back": "Back to sessions", "lock": "Lock application", "empty": "No sessions match your current filters.",
}
# Each language books its own two slots, far enough ahead to stay future sessions.
SLOTS = {"fr": ("15/06/2031 09:00", "2031-06-15T09h00", "16/06/2031 14:30", "2031-06-16T14h30"),
         "en": ("17/06/2031 09:00", "2031-06-17T09h00", "18/06/2031 14:30", "2031-06-18T14h30")}

# Adds to the shared finder: a drop-down option by its text, a button by its accessible name, and
# the dialog's own submit button.
_FIND_JS = FIND_JS.replace(
    'if (kind === "testid")',
    """if (kind === "option") return [...document.querySelectorAll('[role="option"]')].find((o) => o.textContent.trim() === text && onTop(o)) || null;
if (kind === "aria") return [...document.querySelectorAll("button, input")].find((b) => b.getAttribute("aria-label") === text && onTop(b)) || null;
if (kind === "dialogbutton") {
  const dialog = document.querySelector('[role="dialog"]');
  const b = dialog && [...dialog.querySelectorAll("button")].find((x) => x.textContent.trim() === text);
  return onTop(b) ? b : null;
}
if (kind === "testid")""",
)


class SessionsTest(UiActions, unittest.TestCase):
    marked_onboarding = False
    FIND_JS = _FIND_JS
    open_in = test_patients.PatientsTest.open_in
    hash = test_patients.PatientsTest.hash

    def unlocked_in(self, t):
        # Which lock form shows is known once the page is up again.
        self.s.execute("location.reload();")
        self.app.wait_for_status("ready")
        self.s.wait_for(lambda: self.has_testid("lock-unlock") or self.has_testid("lock-create") or self.has_testid("frame"), 20, what="page")
        test_patients.PatientsTest.unlocked_in(self, t)

    @classmethod
    def setUpClass(cls):
        cls.app = harness.app()
        cls.s = cls.app.session
        state = cls.app.invoke("check_database_state")
        if not state.ok:
            raise unittest.SkipTest(f"vault commands not available: {state.error}")

    @classmethod
    def tearDownClass(cls):
        try:
            cls.app.invoke("unlock_database", {"password": PASSWORD})
            for p in cls.app.invoke("get_all_patients").value or []:
                if p.get("first_name") == FIRST:
                    for s in cls.sessions_of(p["id"]):
                        cls.app.invoke("delete_session", {"id": s["session_id"]})
                    cls.app.invoke("delete_patient", {"id": p["id"]})
            if cls.marked_onboarding:
                cls.app.invoke("reset_onboarding")
        finally:
            cls.app.invoke("lock_database")
            cls.s.execute("localStorage.setItem('tolvarek.locale', 'fr'); location.reload();")
            cls.app.wait_for_status("ready")

    @classmethod
    def sessions_of(cls, patient_id):
        reply = cls.app.invoke("list_sessions", {"query": {"patient_id": patient_id, "page": 1, "page_size": 100}})
        return reply.value["items"] if reply.ok else []

    def patient(self):
        listed = [p for p in self.app.invoke("get_all_patients").value if p["first_name"] == FIRST]
        if listed:
            return listed[0]
        blank = dict.fromkeys(("civility", "preferred_first_name", "default_tariff_id", "email", "phone", "sex", "birth_date",
                               "address_number", "address_type", "address_street", "address_postal_code", "address_city",
                               "address_complement", "notes", "expected_currency"))
        reply = self.app.invoke("create_patient", {"input": {**blank, "first_name": FIRST, "last_name": LAST, "mutuelle_sessions": 0}})
        self.assertTrue(reply.ok, reply.error)
        return reply.value

    def rows(self):
        return self.s.execute("return document.querySelectorAll('[data-testid=\"session-row\"]').length;")

    def book_edit_find(self, t):
        try:
            self.flow(t)
        except Exception:
            # What the window showed when the step failed, for the failure's report.
            artifacts = os.environ.get("TOLVAREK_E2E_ARTIFACTS")
            if artifacts:
                path = os.path.join(artifacts, f"sessions_failure_{t['locale']}.png")
                subprocess.run(["import", "-window", "root", path], capture_output=True, check=False)
            dialog = self.s.execute("const d = document.querySelector('[role=\"dialog\"]'); return d ? d.innerText : '';")
            print(f"\nshown dialog: {dialog!r}")
            raise

    def flow(self, t):
        self.unlocked_in(t)
        # The list's guided tour is the screen walk's to show; here it would cover the dialog.
        self.s.execute("localStorage.setItem('tolvarek:tour:sessions:done', '1');")
        patient = self.patient()
        before = {s["session_id"] for s in self.sessions_of(patient["id"])}
        first_text, first_stored, second_text, second_stored = SLOTS[t["locale"]]

        # From the patient page: the dialog opens with the patient chosen.
        self.s.execute(f"location.hash = '#/patients/{patient['id']}';")
        try:
            self.click(t["new_session"], timeout_s=20)
        except AssertionError:
            # The lock of the onboarding step above can reach the page after it was opened again,
            # leaving the unlock dialog over the patient page: open the vault once more.
            if not self.has_testid("lock-unlock"):
                raise
            self.unlocked_in(t)
            self.s.execute(f"location.hash = '#/patients/{patient['id']}';")
            self.click(t["new_session"], timeout_s=20)
        self.s.wait_for(lambda: self.s.execute("return location.hash;").startswith("#/sessions"), 20, what="session list")
        self.s.wait_for(lambda: self.s.execute("return !!document.querySelector('[role=\"dialog\"]');"), 20, what="session dialog")
        self.s.wait_for(lambda: FIRST in (self.s.execute("return document.getElementById('session-patient')?.value || '';")), 20, what="preset patient")
        self.type(t["date"], first_text)
        self.click(t["save"], kind="dialogbutton")
        self.s.wait_for(lambda: not self.s.execute("return !!document.querySelector('[role=\"dialog\"]');"), 20, what="dialog closed")
        booked = [s for s in self.sessions_of(patient["id"]) if s["session_id"] not in before]
        self.assertEqual([(s["date_start"], s["duration_min"], s["status"]) for s in booked], [(first_stored, 45, "to_do")])

        # From the session list: the patient is searched for and picked in the drop-down.
        self.click(t["add"], timeout_s=20)
        self.type(t["patient"], LAST[:4].lower())
        self.s.click(self.element("option", f"{FIRST} {LAST.upper()}"))
        self.type(t["date"], second_text)
        self.click(t["save"], kind="dialogbutton")
        self.s.wait_for(lambda: not self.s.execute("return !!document.querySelector('[role=\"dialog\"]');"), 20, what="dialog closed")
        booked = sorted((s for s in self.sessions_of(patient["id"]) if s["session_id"] not in before), key=lambda s: s["date_start"])
        self.assertEqual([(s["date_start"], s["motive"]) for s in booked], [(first_stored, "new_patient" if not before else "follow_up"), (second_stored, "follow_up")])

        # Found by the patient's name; a name nobody has empties the list.
        self.type(t["search"], LAST.lower(), kind="aria")
        self.s.wait_for(lambda: self.rows() == len(booked) + len(before), 20, what="the patient's sessions")
        self.type(t["search"], "zzz-nobody", kind="aria")
        self.wait_text(t["empty"])
        self.type(t["search"], LAST.lower(), kind="aria")
        self.s.wait_for(lambda: self.rows() == len(booked) + len(before), 20, what="the patient's sessions again")

        # Edited on its page: a longer session, saved, then back to the same list.
        target = booked[1]["session_id"]
        self.s.execute(f"location.hash = '#/sessions/{target}';")
        self.wait_testid("session-fields")
        self.type(t["duration"], "60")
        self.click(t["save"])
        self.wait_text(t["saved"])
        stored = self.app.invoke("get_session", {"id": target}).value
        self.assertEqual((stored["duration_min"], stored["date_start"]), (60, second_stored))
        self.click(t["back"])
        self.s.wait_for(lambda: self.hash().startswith("#/sessions?") or self.hash() == "#/sessions", 20, what="back on the list")

    def lock(self, t):
        self.click(t["lock"])
        self.s.wait_for(lambda: self.has_testid("lock-unlock"), 20, what="unlock form")

    def test_1_book_find_edit_in_french(self):
        self.book_edit_find(FR)
        self.lock(FR)

    def test_2_book_find_edit_in_english(self):
        self.book_edit_find(EN)
        self.lock(EN)


if __name__ == "__main__":
    unittest.main()
