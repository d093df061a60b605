"""The real window's interface: the French lock screen, the language, and a vault created, locked and
unlocked through the screens."""

import json
import re
import subprocess
import unittest

import harness

PASSWORD = "Correct-Horse-Battery-42"

# Helpers run in the page: texts are found by what the practitioner sees, clicks and typing go
# through the DOM events React listens to.
_HELPERS = """
window.__tv = window.__tv || {
  visible(text) {
    return [...document.querySelectorAll("button, a, h1, h2, h3, p, label, span, li")]
      .some((el) => el.textContent.trim() === text && el.getClientRects().length > 0);
  },
  click(text) {
    const el = [...document.querySelectorAll("button, a")].find((b) => b.textContent.trim() === text && !b.disabled);
    if (!el) return false;
    el.click();
    return true;
  },
  type(label, value) {
    const l = [...document.querySelectorAll("label")].find((x) => x.textContent.trim() === label);
    const input = l && (l.htmlFor ? document.getElementById(l.htmlFor) : l.querySelector("input"));
    if (!input) return false;
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
    return true;
  },
  testid(id) {
    return !!document.querySelector(`[data-testid="${id}"]`);
  },
};
"""


class InterfaceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = harness.app()
        cls.s = cls.app.session

    @classmethod
    def tearDownClass(cls):
        # The other modules expect a locked vault in French.
        cls.app.invoke("lock_database")
        cls.s.execute("localStorage.setItem('tolvarek.locale', 'fr'); location.reload();")
        cls.app.wait_for_status("ready")

    def js(self, script, *args):
        return self.s.execute(_HELPERS + script, *args)

    def wait_text(self, text, timeout_s=20):
        self.s.wait_for(lambda: self.js("return __tv.visible(arguments[0]);", text), timeout_s, what=repr(text))

    def click(self, text):
        self.s.wait_for(lambda: self.js("return __tv.click(arguments[0]);", text), 10, what=f"click {text!r}")

    def type(self, label, value):
        self.assertTrue(self.js("return __tv.type(arguments[0], arguments[1]);", label, value), label)

    def reload(self, locale):
        self.s.execute(f"localStorage.setItem('tolvarek.locale', {json.dumps(locale)}); location.reload();")
        self.app.wait_for_status("ready")

    def decline_consent(self):
        if self.js("return __tv.visible('Refuser');"):
            self.click("Refuser")
            self.s.wait_for(lambda: self.s.execute("return localStorage.getItem('tolvarek.telemetry.consent');") == "denied", 5, what="consent stored")

    def save_window(self, name):
        """Keeps a picture of the window among the run's artifacts (taken from the X server)."""
        tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
        windows = re.findall(r"^\s*(0x[0-9a-f]+) \"Tolvarek\": .*?\s+(\d+)x(\d+)", tree, re.M)
        big = [w for w in windows if int(w[1]) > 200 and int(w[2]) > 200]
        if big:
            subprocess.run(["import", "-window", big[0][0], f"{self.app.artifacts_dir}/{name}"], capture_output=True)

    def lock_screen(self):
        self.s.wait_for(lambda: self.js("return __tv.testid('lock-create') || __tv.testid('lock-unlock');"), 20, what="lock screen")
        return "create" if self.js("return __tv.testid('lock-create');") else "unlock"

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
        state = self.app.invoke("check_database_state")
        if not state.ok:
            self.skipTest(f"vault commands not available: {state.error}")
        self.reload("fr")
        kind = self.lock_screen()
        self.decline_consent()
        if kind == "create":
            self.type("Mot de passe maître", PASSWORD)
            self.type("Confirmer le mot de passe", PASSWORD)
            self.click("Créer")
        else:
            self.type("Mot de passe maître", PASSWORD)
            self.click("Déverrouiller")
        # A new vault opens on the first-use wizard, whose language choice switches at once.
        self.s.wait_for(lambda: self.js("return __tv.testid('onboarding-wizard');"), 30, what="onboarding wizard")
        self.wait_text("Bienvenue dans Tolvarek")
        self.click("English")
        self.wait_text("Welcome to Tolvarek")
        self.click("French")
        self.wait_text("Bienvenue dans Tolvarek")
        self.assertTrue(self.js("return __tv.testid('page-dashboard');"))

        self.click("Verrouiller l'application")
        self.s.wait_for(lambda: self.js("return __tv.testid('lock-unlock');"), 20, what="unlock form")
        self.assertFalse(self.js("return __tv.testid('page-dashboard');"))
        self.assertEqual(self.app.invoke("get_onboarding_status").error, "database is locked")

        self.type("Mot de passe maître", "not the password at all")
        self.click("Déverrouiller")
        self.wait_text("Mot de passe invalide. Réessayez.", 30)
        self.type("Mot de passe maître", PASSWORD)
        self.click("Déverrouiller")
        self.s.wait_for(lambda: self.js("return __tv.testid('page-dashboard');"), 30, what="dashboard after unlock")
        self.assertEqual(self.app.invoke("get_onboarding_status").value, False)


if __name__ == "__main__":
    unittest.main()
