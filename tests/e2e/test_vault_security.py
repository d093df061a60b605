"""The vault's passwords through the real window: a password change from the user menu, a recovery
code made in the security settings, a recovery unlock that sets a new password, and the unlocks each
step allows or refuses.

Clicks and typing go through WebDriver's own element commands, so a covered, hidden or disabled
control fails the test instead of being reached through the page's script.
"""

import os
import re
import unittest

import harness
from ui_actions import UiActions

# The class's own vault, created through the lock screen by the first step; the module leaves it
# locked, in French, opened by this password.
PASSWORD = "Correct-Horse-Battery-42"
CHANGED = "Second-Lantern-Orbit-77"
AFTER_RECOVERY = "Third-Meadow-Compass-19"

WRONG_PASSWORD = "Mot de passe invalide. Réessayez."
RECOVERY_CODE_RE = re.compile(r"^[A-Z0-9]{5}(-[A-Z0-9]{5}){4}-[A-Z0-9]$")

# Finds what the practitioner sees: a text that is rendered; a control by its text, an input by its
# label, only when nothing covers it (a control behind a dialog is not found).



class VaultSecurityTest(UiActions, unittest.TestCase):
    password = PASSWORD
    marked_onboarding = False

    @classmethod
    def setUpClass(cls):
        cls.app = harness.app_with_own_vault("vault_security")
        cls.s = cls.app.session

    @classmethod
    def tearDownClass(cls):
        # Back to what the other modules expect, whatever step failed: the first password, the
        # wizard's state, a locked vault in French.
        try:
            if cls.password != PASSWORD:
                for password in (cls.password, CHANGED, AFTER_RECOVERY):
                    cls.app.invoke("unlock_database", {"password": password})
                    if cls.app.invoke("change_master_password", {"currentPassword": password, "newPassword": PASSWORD}).ok:
                        break
            if cls.marked_onboarding:
                cls.app.invoke("unlock_database", {"password": PASSWORD})
                cls.app.invoke("reset_onboarding")
        finally:
            cls.app.invoke("lock_database")
            cls.s.execute("localStorage.setItem('tolvarek.locale', 'fr'); location.reload();")
            cls.app.wait_for_status("ready")

    # -- the steps ---------------------------------------------------------------------------------

    def open_french(self):
        self.open_lock_screen("fr")
        self.element("input", "Mot de passe maître")

    def wait_unlocked(self):
        unlocked = "const f = document.querySelector('[data-testid=\"frame\"]'); return !!f && f.dataset.locked === 'false';"
        self.s.wait_for(lambda: self.s.execute(unlocked), 30, what="unlocked frame")
        self.assertFalse(self.has_testid("lock-unlock"))
        self.assertNotEqual(self.app.invoke("get_onboarding_status").error, "database is locked")

    def unlock(self, password):
        self.type("Mot de passe maître", password)
        self.click("Déverrouiller")
        self.wait_unlocked()

    def refused(self, password):
        self.type("Mot de passe maître", password)
        self.click("Déverrouiller")
        self.wait_text(WRONG_PASSWORD, 30)
        self.assertTrue(self.has_testid("lock-unlock"))
        self.assertEqual(self.s.execute("return document.querySelector('main.tv-content').children.length;"), 0)
        self.assertEqual(self.app.invoke("get_onboarding_status").error, "database is locked")

    def lock(self):
        self.click("Verrouiller l'application")
        self.wait_testid("lock-unlock", 20)
        self.assertEqual(self.s.execute("return document.querySelector('main.tv-content').children.length;"), 0)
        self.assertEqual(self.app.invoke("get_onboarding_status").error, "database is locked")

    def unlocked_without_wizard(self):
        """An unlocked vault whose first-use wizard is done, so that no dialog covers the frame."""
        if self.has_testid("lock-create"):
            self.type("Mot de passe maître", PASSWORD)
            self.type("Confirmer le mot de passe", PASSWORD)
            self.click("Créer")
        else:
            self.unlock(PASSWORD)
        self.wait_unlocked()
        if self.app.invoke("get_onboarding_status").value is False:
            self.assertTrue(self.app.invoke("mark_onboarding_complete", {}).ok)
            type(self).marked_onboarding = True
            # The wizard covers the frame until the page asks again: set-up, not the flow tested.
            self.assertTrue(self.app.invoke("lock_database").ok)
            self.open_french()
            self.unlock(PASSWORD)
        self.assertFalse(self.has_testid("onboarding-wizard"))

    def test_1_change_the_password_from_the_user_menu(self):
        self.open_french()
        self.unlocked_without_wizard()

        self.click("Changer le mot de passe")
        self.wait_text("Changer le mot de passe maître")
        # A wrong current password is refused by the backend, and the dialog says so.
        self.type("Mot de passe actuel", "Not-The-Password-00")
        self.type("Nouveau mot de passe", CHANGED)
        self.type("Confirmer le nouveau mot de passe", CHANGED)
        self.click("Enregistrer")
        self.wait_text("Le mot de passe actuel est incorrect.")

        self.type("Mot de passe actuel", PASSWORD)
        self.click("Enregistrer")
        self.wait_text("Mot de passe maître mis à jour.")
        self.s.wait_for(lambda: not self.find("text", "Changer le mot de passe maître"), 10, what="dialog closed")
        type(self).password = CHANGED

        self.lock()
        self.refused(PASSWORD)
        self.unlock(CHANGED)

    def test_2_recovery_code_unlocks_and_sets_a_new_password(self):
        if self.password != CHANGED:
            # The previous step failed before its change: make it through the backend (set-up, not
            # the flow tested here).
            self.assertTrue(self.app.invoke("unlock_database", {"password": self.password}).ok)
            changed = self.app.invoke("change_master_password", {"currentPassword": self.password, "newPassword": CHANGED})
            self.assertTrue(changed.ok, changed.error)
            type(self).password = CHANGED
            self.assertTrue(self.app.invoke("lock_database").ok)
        if self.has_testid("lock-unlock") or self.has_testid("lock-create"):
            self.open_french()
            self.unlock(CHANGED)

        self.click("Paramètres")
        self.wait_testid("page-settings")
        self.click("Sécurité")
        self.wait_testid("recovery-none")
        self.click("Générer un code de récupération")
        self.type("Mot de passe", CHANGED)
        self.click("Confirmer")
        self.wait_text("Code de récupération d'urgence", 30)
        code = self.s.wait_for(
            lambda: self.s.execute("const c = document.querySelector('[data-testid=\"recovery-code\"]'); return c && c.textContent.trim();"),
            10,
            what="recovery code",
        )
        self.assertRegex(code, RECOVERY_CODE_RE)
        # The dialog stays until the practitioner says the code is stored.
        self.assertIsNone(self.find("button", "Fermer"))
        self.tick("J'ai noté mon code de récupération en lieu sûr.")
        self.click("Fermer")
        self.s.wait_for(lambda: not self.find("text", "Code de récupération d'urgence"), 10, what="code dialog closed")
        self.wait_testid("recovery-active")
        # The code is shown once, never stored where the page can read it again.
        storage = self.s.execute("return JSON.stringify(Object.assign({}, localStorage, sessionStorage));")
        self.assertNotIn(code, storage)
        self.assertNotIn(code.replace("-", ""), storage)

        self.lock()
        self.click("Mot de passe oublié ?")
        self.wait_testid("recovery-code-form")
        # A code that opens nothing is refused and the lock screen stays.
        wrong = ("B" if code[0] != "B" else "C") + code[1:]
        self.type("Récupération par code d'urgence", wrong)
        self.click("Récupérer l'accès")
        self.wait_text("Code invalide. Vérifiez et réessayez.", 30)
        self.assertTrue(self.has_testid("recovery-code-form"))
        self.assertEqual(self.app.invoke("get_onboarding_status").error, "database is locked")

        # Typed as a practitioner might, lower case and without hyphens: the form formats it.
        self.type_code(code.replace("-", "").lower(), code)
        self.click("Récupérer l'accès")
        self.wait_testid("recovery-reset-form", 30)
        self.wait_text("Choisir un nouveau mot de passe")
        # At 1440 x 900 the reset's button shows without scrolling, and the toggle sits in its field.
        self.s.set_window_size(1440, 900)
        self.s.wait_for(lambda: self.s.execute("return innerWidth;") == 1440, 10, what="window 1440 wide")
        placed = self.s.execute(
            "const f = document.querySelector('[data-testid=\"recovery-reset-form\"]');"
            "const b = f.querySelector('button[type=\"submit\"]').getBoundingClientRect();"
            "const t = f.querySelector('.tv-password__toggle').getBoundingClientRect();"
            "const i = f.querySelector('.tv-password .tv-input').getBoundingClientRect();"
            "return { button: b.top >= 0 && b.bottom <= innerHeight, toggle: t.left >= i.left && t.right <= i.right && t.top >= i.top && t.bottom <= i.bottom };")
        self.assertEqual(placed, {"button": True, "toggle": True})
        shots = os.environ.get("TOLVAREK_E2E_SCREENS")
        if shots:
            os.makedirs(shots, exist_ok=True)
            with open(os.path.join(shots, "recovery_reset_1440x900.png"), "wb") as f:
                f.write(self.s.screenshot_png())
        self.type("Nouveau mot de passe", AFTER_RECOVERY)
        self.type("Confirmer le mot de passe", AFTER_RECOVERY)
        self.click("Définir le mot de passe et continuer")
        self.wait_unlocked()
        type(self).password = AFTER_RECOVERY

        # The recovery reset replaced the password and spent the code.
        self.assertEqual(self.app.invoke("get_recovery_status").value.get("has_recovery_code"), False, "code still active")
        self.lock()
        self.assertIsNone(self.find("button", "Mot de passe oublié ?"))
        self.refused(CHANGED)
        self.unlock(AFTER_RECOVERY)

    def type_code(self, typed, shown):
        el = self.element("input", "Récupération par code d'urgence")
        self.s.clear(el)
        self.s.send_keys(el, typed)
        self.assertEqual(self.s.execute("return arguments[0].value;", {"element-6066-11e4-a52e-4f735466cecf": el}), shown)


if __name__ == "__main__":
    unittest.main()
