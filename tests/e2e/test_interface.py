"""The real window's interface: the French lock screen, the language, and a vault created, locked and
unlocked through the screens.

Clicks and typing go through WebDriver's own element commands, so a covered, hidden or disabled
control fails the test instead of being reached through the page's script.
"""

import json
import re
import subprocess
import unittest

import harness
from ui_actions import UiActions

PASSWORD = "Correct-Horse-Battery-42"


class InterfaceTest(UiActions, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = harness.app_with_own_vault("interface")
        cls.s = cls.app.session

    @classmethod
    def tearDownClass(cls):
        cls.app.invoke("lock_database")
        cls.s.execute("localStorage.setItem('tolvarek.locale', 'fr'); location.reload();")
        cls.app.wait_for_status("ready")

    def reload(self, locale):
        self.s.execute(f"localStorage.setItem('tolvarek.locale', {json.dumps(locale)}); location.reload();")
        self.app.wait_for_status("ready")

    def save_window(self, name):
        """Keeps a picture of the window among the run's artifacts (taken from the X server)."""
        tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
        windows = re.findall(r"^\s*(0x[0-9a-f]+) \"Tolvarek\": .*?\s+(\d+)x(\d+)", tree, re.M)
        big = [w for w in windows if int(w[1]) > 200 and int(w[2]) > 200]
        if big:
            subprocess.run(["import", "-window", big[0][0], f"{self.app.artifacts_dir}/{name}"], capture_output=True)

    def lock_screen(self):
        # The unlock form is drawn before the screen has read the vault's state (and the sign-in gate
        # may mount it late): ask the vault, then wait for the form that state calls for.
        state = self.app.invoke("check_database_state")
        kind = "create" if state.ok and state.value == "first_run" else "unlock"
        self.wait_testid(f"lock-{kind}", 20)
        return kind

    def test_1_french_lock_screen_then_english_and_back(self):
        self.reload("fr")
        kind = self.lock_screen()
        self.decline_consent()
        self.wait_text("Créer le mot de passe maître" if kind == "create" else "Déverrouiller les données")
        self.wait_text("Mot de passe maître")
        timing = self.s.execute(
            """
            const paint = performance.getEntriesByType("paint");
            const first = paint.length ? Math.min(...paint.map((p) => p.startTime)) : null;
            const mark = performance.getEntriesByName("tolvarek:lock-interactive")[0];
            return { first, ready: mark ? mark.startTime : null };
            """
        )
        self.assertIsNotNone(timing["ready"], timing)
        with open(f"{self.app.artifacts_dir}/lock_screen_timing.json", "w") as f:
            json.dump(timing, f)
        print(f"\nlock screen timing (ms since navigation start): {timing}")

        self.save_window("lock_screen_fr.png")

        self.reload("en")
        self.lock_screen()
        self.wait_text("Create master password" if kind == "create" else "Unlock data")
        self.wait_text("Master password")
        self.reload("fr")
        self.lock_screen()
        self.wait_text("Mot de passe maître")

    def test_2_create_lock_and_unlock_a_vault(self):
        self.reload("fr")
        # The class's own vault does not exist yet: the lock screen offers to create it.
        self.assertEqual(self.lock_screen(), "create")
        self.decline_consent()
        self.type("Mot de passe maître", PASSWORD)
        self.type("Confirmer le mot de passe", PASSWORD)
        self.click("Créer")
        # A new vault opens on the first-use wizard, whose language choice switches at once.
        self.wait_testid("onboarding-wizard", 30)
        self.wait_text("Bienvenue dans Tolvarek")
        self.click("English")
        self.wait_text("Welcome to Tolvarek")
        self.click("French")
        self.wait_text("Bienvenue dans Tolvarek")
        # The dashboard under the wizard is drawn on its own time: wait for it.
        self.wait_testid("page-dashboard", 30)
        self.assertEqual(self.app.invoke("get_onboarding_status").value, False)

        # The wizard is a dialog over the whole frame until it is finished, which is not this
        # test's flow: the backend marks it done and the vault is opened again from the lock screen.
        self.assertTrue(self.app.invoke("mark_onboarding_complete", {}).ok)
        self.assertTrue(self.app.invoke("lock_database").ok)
        self.reload("fr")
        self.wait_testid("lock-unlock", 20)
        self.type("Mot de passe maître", PASSWORD)
        self.click("Déverrouiller")
        self.wait_testid("page-dashboard", 30)
        self.assertFalse(self.has_testid("onboarding-wizard"))

        self.click("Verrouiller l'application")
        self.wait_testid("lock-unlock", 20)
        self.assertFalse(self.has_testid("page-dashboard"))
        self.assertEqual(self.app.invoke("get_onboarding_status").error, "database is locked")

        self.type("Mot de passe maître", "not the password at all")
        self.click("Déverrouiller")
        self.wait_text("Mot de passe invalide. Réessayez.", 30)
        self.type("Mot de passe maître", PASSWORD)
        self.click("Déverrouiller")
        self.wait_testid("page-dashboard", 30)
        self.assertEqual(self.app.invoke("get_onboarding_status").value, True)


if __name__ == "__main__":
    unittest.main()
