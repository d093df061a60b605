"""A patient file through the real window: created with the wizard, edited from the list's menu,
found by a search, opened and deleted, in French; then the list page's texts in English.

Leaves the shared vault as it found it: locked, French, the first-use wizard in the same state.
"""

import unittest

import harness
import test_vault_security as vs
from ui_actions import FIND_JS, UiActions

PASSWORD = vs.PASSWORD
FIRST = "Solène"
LAST = "Verdier"
EDITED_LAST = "Verdier-Roux"

# Adds to the shared finder: a button by its accessible name, and a row's menu button by the row's
# link text.
_FIND_JS = FIND_JS.replace(
    'if (kind === "testid")',
    """if (kind === "aria") return [...document.querySelectorAll("button, input")].find((b) => b.getAttribute("aria-label") === text && onTop(b)) || null;
if (kind === "rowmenu") {
  const row = [...document.querySelectorAll('[data-testid="patient-row"]')].find((r) => [...r.querySelectorAll("a")].some((a) => a.textContent.trim() === text));
  const more = row && row.querySelector('button[aria-haspopup="menu"]');
  return onTop(more) ? more : null;
}
if (kind === "testid")""",
)


class PatientsTest(UiActions, unittest.TestCase):
    marked_onboarding = False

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
            # Whatever step failed, no patient of this test stays behind.
            listed = cls.app.invoke("get_all_patients")
            for p in (listed.value or []) if listed.ok else []:
                if p.get("first_name") == FIRST:
                    cls.app.invoke("delete_patient", {"id": p["id"]})
            if cls.marked_onboarding:
                cls.app.invoke("reset_onboarding")
        finally:
            cls.app.invoke("lock_database")
            cls.s.execute("localStorage.setItem('tolvarek.locale', 'fr'); location.reload();")
            cls.app.wait_for_status("ready")

    FIND_JS = _FIND_JS

    def hash(self):
        return self.s.execute("return location.hash;")

    # -- set-up ------------------------------------------------------------------------------------

    def open_in(self, locale, password_label, submit):
        self.s.execute(f"localStorage.setItem('tolvarek.locale', '{locale}'); location.reload();")
        self.app.wait_for_status("ready")
        self.s.wait_for(lambda: self.has_testid("lock-unlock") or self.has_testid("lock-create"), 20, what="lock screen")
        ready = lambda: self.find("button", "Refuser") or self.find("button", "Decline") or self.find("input", password_label)
        self.s.wait_for(ready, 20, what="consent question or password field")
        for decline in ("Refuser", "Decline"):
            if self.find("button", decline):
                self.click(decline)
        self.type(password_label, PASSWORD)
        self.click(submit)
        unlocked = "const f = document.querySelector('[data-testid=\"frame\"]'); return !!f && f.dataset.locked === 'false';"
        self.s.wait_for(lambda: self.s.execute(unlocked), 30, what="unlocked frame")

    def unlocked_french(self):
        if self.has_testid("lock-create"):
            self.skipTest("the vault is made by the interface test")
        self.open_in("fr", "Mot de passe maître", "Déverrouiller")
        if self.app.invoke("get_onboarding_status").value is False:
            self.assertTrue(self.app.invoke("mark_onboarding_complete", {}).ok)
            type(self).marked_onboarding = True
            self.assertTrue(self.app.invoke("lock_database").ok)
            self.open_in("fr", "Mot de passe maître", "Déverrouiller")
        self.assertFalse(self.has_testid("onboarding-wizard"))

    # -- the flows ---------------------------------------------------------------------------------

    def test_1_create_edit_search_open_delete_in_french(self):
        self.unlocked_french()
        self.s.execute("location.hash = '#/patients';")
        self.element("aria", "Rechercher par prénom ou nom", 20)

        # Creation: Next stays off until both names are there; a bad e-mail is named at once.
        self.click("Ajouter un patient")
        self.wait_text("Nouveau patient")
        self.assertEqual(self.hash(), "#/patients/new")
        self.type("Prénom *", FIRST)
        self.type("Nom *", LAST)
        self.click("Suivant")
        self.wait_text("Étape 2/3 · Coordonnées")
        self.type("Email", "solene@invalid")
        self.wait_text("Veuillez saisir une adresse email valide.")
        self.type("Email", "solene.verdier@example.org")
        self.type("Téléphone", "06 12 34 56 78")
        self.click("Suivant")
        self.click("Créer le patient")
        self.s.wait_for(lambda: self.hash() == "#/patients", 20, what="back on the list")
        created = [p for p in self.app.invoke("get_all_patients").value if p["first_name"] == FIRST]
        self.assertEqual([(p["last_name"], p["email"], p["phone"]) for p in created], [(LAST.upper(), "solene.verdier@example.org", "06 12 34 56 78")])

        # Edit from the row's menu.
        # Last names are stored in capitals.
        self.click(f"{FIRST} {LAST.upper()}", kind="rowmenu", timeout_s=20)
        self.click("Modifier")
        self.wait_text("Modifier les informations du patient")
        self.type("Nom *", EDITED_LAST)
        self.type("Ville", "Lyon")
        self.click("Mettre à jour le patient")
        self.wait_text("Patient mis à jour.")
        name = f"{FIRST} {EDITED_LAST.upper()}"
        self.wait_text(name)
        stored = self.app.invoke("get_patient", {"id": created[0]["id"]}).value
        self.assertEqual((stored["last_name"], stored["address_city"]), (EDITED_LAST.upper(), "Lyon"))

        # Search. The list asks the search command; without it (a later part of the backend) the
        # page says it found nothing, which is checked instead.
        self.type("Rechercher par prénom ou nom", "verdier-r", kind="aria")
        if self.app.invoke("search_patients", {"query": "verdier-r"}).ok:
            self.s.wait_for(lambda: self.s.execute("return document.querySelectorAll('[data-testid=\"patient-row\"]').length;") == 1, 20, what="one row")
            self.wait_text(name)
        else:
            self.wait_text("Aucun résultat")
        self.type("Rechercher par prénom ou nom", "", kind="aria")
        self.wait_text(name)

        # Open, and back.
        self.click(name)
        self.s.wait_for(lambda: self.hash() == f"#/patients/{created[0]['id']}", 20, what="patient route")
        self.click("Retour aux patients")
        self.s.wait_for(lambda: self.hash() == "#/patients", 20, what="back on the list")

        # Delete, after the confirmation that names the patient.
        self.click(name, kind="rowmenu", timeout_s=20)
        self.click("Supprimer")
        self.wait_text(f"Supprimer {name} ? 0 séance(s) rattachée(s). Cette action est irréversible.")
        self.click("Supprimer")
        self.wait_gone(name)
        self.assertFalse([p for p in self.app.invoke("get_all_patients").value if p["first_name"] == FIRST])
        self.assertEqual(self.app.invoke("get_patient", {"id": created[0]["id"]}).ok, False)

        self.click("Verrouiller l'application")
        self.s.wait_for(lambda: self.has_testid("lock-unlock"), 20, what="unlock form")

    def test_2_list_page_in_english(self):
        if self.has_testid("lock-create"):
            self.skipTest("the vault is made by the interface test")
        self.open_in("en", "Master password", "Unlock")
        self.s.execute("location.hash = '#/patients';")
        self.element("aria", "Search by first or last name", 20)
        self.element("button", "Add patient")
        self.element("button", "Without patient portal")
        self.element("button", "Remaining insurer sessions")
        self.click("Add patient")
        self.wait_text("New patient")
        self.wait_text("Back to patients")
        self.click("Cancel")
        self.s.wait_for(lambda: self.hash() == "#/patients", 20, what="back on the list")
        self.click("Lock the application")
        self.s.wait_for(lambda: self.has_testid("lock-unlock"), 20, what="unlock form")


if __name__ == "__main__":
    unittest.main()
