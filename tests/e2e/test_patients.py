"""A patient file through the real window: created with the wizard, edited from the list's menu,
found by a search, opened and deleted, in French and then in English.

Works in a vault of its own, made by the backend before the flow starts; leaves it locked, in French.
"""

import unittest

import harness
import test_vault_security as vs
from ui_actions import FIND_JS, UiActions

PASSWORD = vs.PASSWORD
FIRST = "Solène"
LAST = "Verdier"
EDITED_LAST = "Verdier-Roux"

# The texts the flow reads, per language.
FR = {
    "locale": "fr", "password": "Mot de passe maître", "unlock": "Déverrouiller",
    "search": "Rechercher par prénom ou nom", "add": "Ajouter un patient", "new": "Nouveau patient",
    "first": "Prénom *", "last": "Nom *", "next": "Suivant", "step2": "Étape 2/3 · Coordonnées",
    "bad_email": "Veuillez saisir une adresse e-mail valide.", "email": "E-mail", "phone": "Téléphone", "create": "Créer le patient",
    "edit": "Modifier", "edit_title": "Modifier les informations du patient", "city": "Ville",
    "update": "Mettre à jour le patient", "updated": "Patient mis à jour.", "no_results": "Aucun résultat",
    "back": "Retour aux patients", "delete": "Supprimer",
    "confirm": "Supprimer {name} ? Aucune séance rattachée. Cette action est irréversible.",
    "lock": "Verrouiller l'application",
}
EN = {
    "locale": "en", "password": "Master password", "unlock": "Unlock",
    "search": "Search by first or last name", "add": "Add patient", "new": "New patient",
    "first": "First name *", "last": "Last name *", "next": "Next", "step2": "Step 2/3 · Contact details",
    "bad_email": "Please enter a valid email address.", "email": "Email", "phone": "Phone", "create": "Create patient",
    "edit": "Edit", "edit_title": "Edit patient information", "city": "City",
    "update": "Update patient", "updated": "Patient updated.", "no_results": "No results",
    "back": "Back to patients", "delete": "Delete",
    "confirm": "Delete {name}? No linked session. This action cannot be undone.",
    "lock": "Lock application",
}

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
        cls.app = harness.app_with_own_vault("patients")
        cls.s = cls.app.session
        # The vault is set-up here, not the flow tested (test_interface.py creates one on screen).
        made = cls.app.invoke("save_master_password", {"password": PASSWORD})
        if not made.ok:
            raise AssertionError(f"the vault could not be created: {made.error!r}")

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
        self.open_lock_screen(locale)
        self.type(password_label, PASSWORD)
        self.click(submit)
        self.wait_unlocked()

    def unlocked_in(self, t):
        self.open_in(t["locale"], t["password"], t["unlock"])
        if self.app.invoke("get_onboarding_status").value is False:
            self.assertTrue(self.app.invoke("mark_onboarding_complete", {}).ok)
            type(self).marked_onboarding = True
            self.assertTrue(self.app.invoke("lock_database").ok)
            self.open_in(t["locale"], t["password"], t["unlock"])
        self.assertFalse(self.has_testid("onboarding-wizard"))

    # -- the flow ----------------------------------------------------------------------------------

    def create_edit_search_open_delete(self, t):
        self.unlocked_in(t)
        self.s.execute("location.hash = '#/patients';")
        self.element("aria", t["search"], 20)

        # Creation: Next stays off until both names are there; a bad e-mail is named at once.
        self.click(t["add"])
        self.wait_text(t["new"])
        self.assertEqual(self.hash(), "#/patients/new")
        self.type(t["first"], FIRST)
        self.type(t["last"], LAST)
        self.click(t["next"])
        self.wait_text(t["step2"])
        self.type(t["email"], "solene@invalid")
        self.wait_text(t["bad_email"])
        self.type(t["email"], "solene.verdier@example.org")
        self.type(t["phone"], "06 12 34 56 78")
        self.click(t["next"])
        self.click(t["create"])
        self.s.wait_for(lambda: self.hash() == "#/patients", 20, what="back on the list")
        created = [p for p in self.app.invoke("get_all_patients").value if p["first_name"] == FIRST]
        self.assertEqual([(p["last_name"], p["email"], p["phone"]) for p in created], [(LAST.upper(), "solene.verdier@example.org", "06 12 34 56 78")])

        # Edit from the row's menu. Last names are stored in capitals.
        self.click(f"{FIRST} {LAST.upper()}", kind="rowmenu", timeout_s=20)
        self.click(t["edit"])
        self.wait_text(t["edit_title"])
        self.type(t["last"], EDITED_LAST)
        self.type(t["city"], "Lyon")
        self.click(t["update"])
        self.wait_text(t["updated"])
        name = f"{FIRST} {EDITED_LAST.upper()}"
        self.wait_text(name)
        stored = self.app.invoke("get_patient", {"id": created[0]["id"]}).value
        self.assertEqual((stored["last_name"], stored["address_city"]), (EDITED_LAST.upper(), "Lyon"))

        # Search: by part of the last name, lower case; by first name without its accent, then
        # last name; a text that matches nobody; and back to the full list.
        rows = "return document.querySelectorAll('[data-testid=\"patient-row\"]').length;"
        for query in ("verdier-r", "solene verdier"):
            self.type(t["search"], query, kind="aria")
            self.s.wait_for(lambda: self.s.execute(rows) == 1, 20, what=f"one row for {query!r}")
            self.wait_text(name)
        self.type(t["search"], "zzz-nobody", kind="aria")
        self.wait_text(t["no_results"])
        self.wait_gone(name)
        self.type(t["search"], "", kind="aria")
        self.wait_text(name)

        # Open, and back.
        self.click(name)
        self.s.wait_for(lambda: self.hash() == f"#/patients/{created[0]['id']}", 20, what="patient route")
        self.click(t["back"])
        self.s.wait_for(lambda: self.hash() == "#/patients", 20, what="back on the list")

        # Delete, after the confirmation that names the patient.
        self.click(name, kind="rowmenu", timeout_s=20)
        self.click(t["delete"])
        self.wait_text(t["confirm"].format(name=name))
        self.click(t["delete"])
        self.wait_gone(name)
        self.assertFalse([p for p in self.app.invoke("get_all_patients").value if p["first_name"] == FIRST])
        self.assertEqual(self.app.invoke("get_patient", {"id": created[0]["id"]}).ok, False)

    def lock(self, t):
        self.click(t["lock"])
        self.s.wait_for(lambda: self.has_testid("lock-unlock"), 20, what="unlock form")

    def test_1_create_edit_search_open_delete_in_french(self):
        self.create_edit_search_open_delete(FR)
        self.lock(FR)

    def test_2_create_edit_search_open_delete_in_english(self):
        self.create_edit_search_open_delete(EN)
        self.element("button", "Without patient portal")
        self.element("button", "Remaining insurer sessions")
        self.lock(EN)


if __name__ == "__main__":
    unittest.main()
