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


# -- a vault whose files are damaged or gone -----------------------------------------------------

import shutil  # noqa: E402
import tempfile  # noqa: E402

import test_screens  # noqa: E402

DIALOG_TEXT_JS = """
const [title] = arguments;
const dialog = [...document.querySelectorAll('[role="dialog"]')].find((d) => d.textContent.includes(title));
return dialog ? dialog.textContent : null;
"""
DIALOG_BUTTON_JS = """
const [title, text] = arguments;
const dialog = [...document.querySelectorAll('[role="dialog"]')].find((d) => d.textContent.includes(title));
const button = dialog && [...dialog.querySelectorAll("button")].find((b) => b.textContent.trim() === text && !b.disabled);
if (button) button.scrollIntoView({ block: "center" });
return button || null;
"""
TROUBLE_KIND_JS = "const p = document.querySelector('[data-testid=\"vault-trouble\"]'); return p ? p.dataset.kind : null;"


class DamagedVaultScreensTest(test_screens._ScreensBase, unittest.TestCase):
    """In French, on a vault of its own: the vault file moved away, then emptied. Each time the lock
    screen says what is wrong (never the first-run form, never a wrong password), the files stay as
    they were, the reset asks first and names what it deletes, and the practice comes back: from
    the file put back, then from a backup file restored from the lock screen."""

    locale = "fr"
    test_every_screen_is_styled = None

    @classmethod
    def setUpClass(cls):
        # The file the picker answers, written by the walk before it is picked.
        cls.backup_dir = tempfile.mkdtemp(prefix="cabinet ", dir=os.environ.get("TOLVAREK_E2E_SANDBOX"))
        cls.backup_file = os.path.join(cls.backup_dir, "cabinet.tkbackup")
        os.environ["TOLVAREK_AUTOMATION_PICK_FILE"] = cls.backup_file
        try:
            super().setUpClass()
        finally:
            os.environ.pop("TOLVAREK_AUTOMATION_PICK_FILE", None)
        cls.db = os.environ["VANDRELIX_DB_PATH"]

    def ok(self, command, args=None):
        reply = self.app.invoke(command, args)
        self.assertTrue(reply.ok, f"{command}: {reply.error!r}")
        return reply.value

    def reload_on_trouble(self, kind):
        self.s.execute("window.__tvOldPage = true; localStorage.setItem('tolvarek.locale', 'fr'); location.reload();")
        self.app.wait_for_status("ready")
        self.s.wait_for(lambda: self.s.execute(TROUBLE_KIND_JS) == kind, 30, what=f"the lock screen for {kind}")
        self.assertFalse(self.has_testid("lock-create"), "a vault that exists elsewhere offered as a first run")
        self.assertFalse(self.has_testid("lock-unlock"))

    def folder_files(self):
        folder = os.path.dirname(self.db)
        out = {}
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not name.endswith(".lock"):
                with open(path, "rb") as f:
                    out[name] = (os.stat(path).st_ino, f.read())
        return out

    def dialog_button(self, title, text):
        el = self.s.wait_for(lambda: self.s.execute(DIALOG_BUTTON_JS, title, text), 20, what=f"{text} in {title}")
        self.s.click(next(iter(el.values())))

    def unlock_with(self, password):
        self.s.wait_for(lambda: self.present('[data-testid="lock-unlock"] input[type="password"]'), 30, what="lock form")
        self.fill('[data-testid="lock-unlock"] input[type="password"]', password)
        self.press('[data-testid="lock-unlock"] button[type="submit"]')
        self.unlocked()

    def patient_names(self):
        return sorted(f"{p['first_name']} {p['last_name']}" for p in self.ok("get_all_patients"))

    def test_a_moved_then_emptied_vault_is_said_so_and_comes_back(self):
        t = self.T
        self.resize(1440, 900)
        self.assertEqual(self.open_lock_screen("fr", tours_done=True), "create")
        self.submit_password("create", test_screens.PASSWORD)
        self.ok("mark_onboarding_complete")
        self.ok("create_patient", {"input": {**test_screens.BLANK_PATIENT, "first_name": "Camille", "last_name": "Aubert"}})
        written = self.ok("create_local_backup", {"destDir": self.backup_dir})
        os.rename(written["path"] if isinstance(written, dict) else written, self.backup_file)
        self.ok("lock_database")

        # The vault file moved away (a disk not plugged in): its own screen, never a first run.
        moved = self.db + ".moved"
        os.rename(self.db, moved)
        self.reload_on_trouble("vault_missing")
        self.wait_text(t("db.state.vault_missing_title"))
        for offer in (t("onboarding.restore.restore_file_button"), t("db.state.open_folder_button"), t("db.state.reset_button")):
            self.element("button", offer)
        self.shot("vault_missing")
        before = self.folder_files()
        refused = self.app.invoke("unlock_database", {"password": test_screens.PASSWORD})
        self.assertFalse(refused.ok)
        self.assertIn("introuvable", str(refused.error))
        self.assertFalse(os.path.exists(self.db), "an unlock made a new vault in the missing one's place")
        self.assertEqual(self.folder_files(), before)

        # The reset asks first and names what it deletes; cancelled, it deletes nothing.
        self.click(t("db.state.reset_button"))
        confirm = self.s.wait_for(lambda: self.s.execute(DIALOG_TEXT_JS, t("db.state.reset_confirm_title")), 20, what="the reset's confirmation")
        for named in ("fichier du coffre", "-wal", "-shm", ".mkw.old"):
            self.assertIn(named, confirm)
        self.shot("reset_confirmation")
        self.dialog_button(t("db.state.reset_confirm_title"), t("db.state.reset_confirm_cancel"))
        self.assertEqual(self.folder_files(), before)

        # Put back, the same password opens it with what it held.
        os.rename(moved, self.db)
        self.s.execute("window.__tvOldPage = true; location.reload();")
        self.app.wait_for_status("ready")
        self.unlock_with(test_screens.PASSWORD)
        self.assertEqual(self.patient_names(), ["Camille AUBERT"])
        self.ok("lock_database")

        # The vault file emptied: damaged, said so, left empty; the journal is left as it is.
        with open(self.db, "wb"):
            pass
        self.reload_on_trouble("corrupted")
        self.wait_text(t("db.state.corrupted_title"))
        self.wait_text(t("db.state.damaged_description"))
        self.shot("vault_damaged")
        before = self.folder_files()
        refused = self.app.invoke("unlock_database", {"password": test_screens.PASSWORD})
        self.assertFalse(refused.ok)
        self.assertIn("endommagé", str(refused.error))
        self.assertEqual(os.path.getsize(self.db), 0)
        self.assertEqual(self.folder_files(), before)

        # Restored from the backup file on the lock screen: the unlock form, then the practice.
        self.click(t("onboarding.restore.restore_file_button"))
        self.wait_testid("restore-unlock")
        self.fill("#restore-password", test_screens.PASSWORD)
        self.shot("restore_from_lock_screen")
        self.press('[data-testid="restore-unlock"] button[type="submit"]')
        self.dialog_button(t("backup.restore.confirm.title"), t("backup.restore.confirm.button"))
        self.wait_testid("restore-success", 180)
        self.press('[data-testid="restore-success"] button')
        self.wait_css('[data-testid="lock-unlock"] input[type="password"]', 30)
        self.wait_text(t("db.unlock.restored_notice"))
        self.shot("restored_lock_screen")
        self.unlock_with(test_screens.PASSWORD)
        self.assertEqual(self.patient_names(), ["Camille AUBERT"])

        self.assert_all_styled()
        shutil.rmtree(self.backup_dir, ignore_errors=True)
