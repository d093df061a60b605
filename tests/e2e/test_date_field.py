"""The date field in the real window, in French and English, whatever the system locale: the
birth date typed as digits, the calendar with its month and year choosers, and the creation wizard's
keyboard path (first field focused, Enter to go on) up to an e-mail the backend refuses.

Runs an application of its own on a fresh vault; pictures go beside the screen pictures.
"""

import os
import re
import subprocess
import tempfile
import unittest

import harness
import socket_dirs
from ui_actions import ELEMENT_KEY, FIND_JS, UiActions

PASSWORD = "correct horse battery staple 2026"
SIZES = [(1440, 900), (1024, 700)]

FR = {
    "locale": "fr", "decline": "Refuser", "first": "Prénom *", "last": "Nom *", "birth": "Date de naissance",
    "placeholder": "JJ/MM/AAAA", "open": "Ouvrir le calendrier", "month_choice": "Choisir le mois",
    "year_choice": "Choisir l'année", "march": "mars", "day": "15 mars 1990", "step2": "Étape 2/3",
    "step3": "Étape 3/3", "create": "Créer le patient", "bad_email": "Veuillez saisir une adresse e-mail valide.", "email": "E-mail",
    "prev": "Précédent", "cancel": "Annuler", "bad_date": "Date invalide. Saisissez-la au format JJ/MM/AAAA.",
    "born": "Date de naissance : 14/03/1985", "edit": "Modifier",
}
EN = {
    "locale": "en", "decline": "Decline", "first": "First name *", "last": "Last name *", "birth": "Birth date",
    "placeholder": "DD/MM/YYYY", "open": "Open calendar", "month_choice": "Choose the Month",
    "year_choice": "Choose the Year", "march": "March", "day": "15 March 1990", "step2": "Step 2/3",
    "step3": "Step 3/3", "create": "Create patient", "bad_email": "Please enter a valid email address.", "email": "Email",
    "prev": "Previous", "cancel": "Cancel", "bad_date": "Invalid date. Enter it as DD/MM/YYYY.",
    "born": "Born on 14/03/1985", "edit": "Edit",
}

_FIND_JS = FIND_JS.replace(
    'if (kind === "testid")',
    """if (kind === "css") { const el = document.querySelector(text); return onTop(el) ? el : null; }
if (kind === "aria") return [...document.querySelectorAll("button")].find((b) => b.getAttribute("aria-label") === text && onTop(b)) || null;
if (kind === "testid")""",
)

# Every class on the date field and its calendar has a rule in a loaded stylesheet.
UNSTYLED_JS = """
const defined = new Set();
const walk = (rules) => { for (const r of rules) {
  if (r.selectorText) for (const m of r.selectorText.matchAll(/\\.([A-Za-z0-9_-]+)/g)) defined.add(m[1]);
  if (r.cssRules) walk(r.cssRules);
} };
for (const sheet of document.styleSheets) { try { walk(sheet.cssRules); } catch (e) {} }
const used = new Set();
for (const el of document.querySelectorAll(".tv-date-field, .tv-date-field *")) for (const c of el.classList) used.add(c);
// "lucide-<name>" only names which icon an SVG is; it is no styling hook.
return [...used].filter((c) => !defined.has(c) && !/^lucide-[a-z0-9-]+$/.test(c)).sort();
"""


class DateFieldTest(UiActions, unittest.TestCase):
    FIND_JS = _FIND_JS

    @classmethod
    def setUpClass(cls):
        harness.stop_app()
        root = tempfile.mkdtemp(prefix="date-field-", dir=os.environ.get("TOLVAREK_E2E_SANDBOX"))
        names = {"HOME": "home", "XDG_DATA_HOME": "data", "XDG_CONFIG_HOME": "config", "XDG_CACHE_HOME": "cache",
                 "XDG_STATE_HOME": "state"}
        cls.saved_env = {k: os.environ.get(k) for k in [*names, "XDG_RUNTIME_DIR", "VANDRELIX_DB_PATH"]}
        for var, name in names.items():
            os.makedirs(os.path.join(root, name))
            os.environ[var] = os.path.join(root, name)
        # The sockets' folder stays short whatever TMPDIR is.
        os.environ["XDG_RUNTIME_DIR"] = socket_dirs.short_private_dir("tvc")
        os.environ["VANDRELIX_DB_PATH"] = os.path.join(root, "data", "vandrelix.db3")
        cls.app = harness.App(os.environ["TOLVAREK_E2E_EXE"], os.environ["TOLVAREK_E2E_ARTIFACTS"])
        cls.s = cls.app.session
        base = os.environ.get("TOLVAREK_E2E_SCREENS") or os.path.join(os.environ["TOLVAREK_E2E_ARTIFACTS"], "screens")
        cls.shots = os.path.join(base, "date_field")
        os.makedirs(cls.shots, exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        try:
            cls.app.stop()
        finally:
            for var, value in cls.saved_env.items():
                if value is None:
                    os.environ.pop(var, None)
                else:
                    os.environ[var] = value

    # -- helpers -----------------------------------------------------------------------------------

    def css(self, selector, timeout_s=15):
        return self.element("css", selector, timeout_s)

    def js(self, script, el=None):
        return self.s.execute(script, {ELEMENT_KEY: el}) if el else self.s.execute(script)

    def resize(self, width, height):
        self.s._call("POST", "/window/rect", {"width": width, "height": height})
        self.s.wait_for(lambda: self.s.execute("return innerWidth;") == width, 5, what=f"window {width} wide")
        self.s.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 250)));")

    def shot(self, name, sizes=SIZES):
        tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
        found = [w for w in re.findall(r'^\s*(0x[0-9a-f]+) "Tolvarek": .*?\s+(\d+)x(\d+)', tree, re.M) if int(w[1]) > 200]
        self.assertTrue(found, "no application window on the display")
        for width, height in sizes:
            self.resize(width, height)
            path = os.path.join(self.shots, f"{name}_{width}x{height}.png")
            subprocess.run(["import", "-window", found[0][0], path], capture_output=True, check=True)
        self.resize(*SIZES[0])

    def open_unlocked(self, t):
        kind = self.open_lock_screen(t["locale"], decline=False)
        if self.decline_consent():
            # The consent question hands the focus to the lock screen's password field.
            in_lock = "const a = document.activeElement; return !!a && a.type === 'password' && !!a.closest('[data-testid^=\"lock-\"]');"
            self.s.wait_for(lambda: self.s.execute(in_lock), 10, what="focus in the password field")
        self.submit_password(kind, PASSWORD)
        if kind == "create":
            # The first-use wizard opens with the focus on its first control.
            in_wizard = "const a = document.activeElement; return !!a && !!a.closest('[data-testid=\"onboarding-wizard\"]');"
            self.s.wait_for(lambda: self.s.execute(in_wizard), 20, what="focus in the onboarding wizard")
            self.assertTrue(self.app.invoke("mark_onboarding_complete", {}).ok)
            self.assertTrue(self.app.invoke("lock_database").ok)
            self.open_unlocked(t)

    def focused_label(self):
        return self.s.execute("const a = document.activeElement; const l = a && a.id && document.querySelector(`label[for=\"${a.id}\"]`); return l ? l.textContent.trim() : null;")

    def note_of(self, el):
        return self.js("const n = document.getElementById(arguments[0].getAttribute('aria-describedby') || ''); return n ? n.textContent.trim() : null;", el)

    # -- the walk ----------------------------------------------------------------------------------

    def walk(self, t):
        self.open_unlocked(t)
        self.s.execute("location.hash = '#/patients/new';")
        self.wait_testid("patient-create-wizard")
        # The wizard opens with the focus in its first field.
        self.s.wait_for(lambda: self.focused_label() == t["first"], 10, what="focus on the first name")
        self.s.send_keys(self.element("input", t["first"]), "Solène")
        self.s.send_keys(self.element("input", t["last"]), "Verdier")

        # Digits straight through; separators written by the field; an impossible day refused.
        date = self.element("input", t["birth"])
        self.assertEqual(self.js("return arguments[0].placeholder;", date), t["placeholder"])
        self.s.send_keys(date, "31021990")
        self.assertEqual(self.js("return arguments[0].value;", date), "31/02/1990")
        self.s.wait_for(lambda: self.note_of(date) == t["bad_date"], 5, what="the invalid-date text under the field")
        self.assertEqual(self.js("return arguments[0].getAttribute('aria-invalid');", date), "true")
        self.shot(f"{t['locale']}_invalid_date")
        self.s.send_keys(date, "\ue003" * 10 + "14031985")
        self.assertEqual(self.js("return arguments[0].value;", date), "14/03/1985")

        # The calendar in the interface language, moved by its choosers, picks a day.
        self.s.click(self.element("aria", t["open"]))
        grid = '.tv-date-field__popover [role="grid"]'
        self.css(grid, 20)
        months = self.s.execute(
            "const m = [...document.querySelectorAll('.tv-date-field__popover select')].find((x) => x.getAttribute('aria-label') === arguments[0]);"
            "return m ? [...m.options].map((o) => o.textContent) : null;",
            t["month_choice"],
        )
        self.assertIn(t["march"], months)
        self.assertEqual(self.s.execute("return [...document.querySelectorAll('.tv-date-field__popover select')].length;"), 2)
        self.assertEqual(self.s.execute(UNSTYLED_JS), [])
        self.shot(f"{t['locale']}_calendar")
        # The year chosen as a person does, through the list's option (the driver selects it).
        option = self.s.execute(
            "const y = [...document.querySelectorAll('.tv-date-field__popover select')].find((x) => x.getAttribute('aria-label') === arguments[0]);"
            "return [...y.options].find((o) => o.value === '1990');",
            t["year_choice"],
        )
        self.s.click(next(iter(option.values())))
        self.s.click(self.css(f'.tv-date-field__popover button[aria-label*="{t["day"]}"]'))
        self.s.wait_for(lambda: self.js("return arguments[0].value;", date) == "15/03/1990", 5, what="the picked day in the field")

        # Enter goes on; the backend refuses an address the form lets through, named under its field.
        self.s.send_keys(date, "\ue007")
        self.wait_text_part(t["step2"])
        email = self.element("input", t["email"])
        self.s.wait_for(lambda: self.focused_label() == t["email"], 10, what="focus on the e-mail")
        self.s.send_keys(email, "solene@exemple.fr.\ue007")
        self.wait_text_part(t["step3"])
        self.click(t["create"])
        self.wait_text_part(t["step2"])
        email = self.element("input", t["email"])
        self.s.wait_for(lambda: self.note_of(email) == t["bad_email"], 10, what="the refusal under the e-mail")
        self.assertEqual(self.js("return arguments[0].value;", email), "solene@exemple.fr.")
        self.shot(f"{t['locale']}_refused_email")
        self.assertEqual([p for p in (self.app.invoke("get_all_patients").value or []) if p.get("first_name") == "Solène"], [])

        # Annuler drops the draft: a new wizard starts empty.
        self.click(t["prev"])
        self.click(t["cancel"])
        self.s.wait_for(lambda: self.s.execute("return location.hash;") == "#/patients", 20, what="back on the list")
        self.s.execute("location.hash = '#/patients/new';")
        self.wait_testid("patient-create-wizard")
        self.assertEqual(self.js("return arguments[0].value;", self.element("input", t["last"])), "")

        # A stored birth date reads the same in the page's header and in the edit dialog.
        blank = dict.fromkeys(("civility", "preferred_first_name", "default_tariff_id", "email", "phone", "sex",
                               "address_number", "address_type", "address_street", "address_postal_code", "address_city",
                               "address_complement", "notes", "expected_currency"))
        made = self.app.invoke("create_patient", {"input": {**blank, "first_name": "Ana", "last_name": "Berg", "birth_date": "1985-03-14", "mutuelle_sessions": 0}})
        self.assertTrue(made.ok, made.error)
        try:
            # The page's guided tour is not what this test looks at.
            self.s.execute("localStorage.setItem('tolvarek:tour:patient:done', '1');")
            self.s.execute(f"location.hash = '#/patients/{made.value['id']}';")
            self.wait_text_part(t["born"])
            self.click(t["edit"])
            edit_date = self.css('[role="dialog"] .tv-date-field input')
            self.s.wait_for(lambda: self.js("return arguments[0].value;", edit_date) == "14/03/1985", 10, what="the birth date in the edit dialog")
            self.shot(f"{t['locale']}_edit_dialog_date")
            # The calendar opens inside the small window's dialog, in view; Escape closes the calendar
            # first, then the dialog.
            self.resize(*SIZES[1])
            self.s.click(self.css(f'[role="dialog"] .tv-date-field button[aria-label="{t["open"]}"]'))
            self.css(grid, 20)
            in_view = ("const p = document.querySelector('.tv-date-field__popover').getBoundingClientRect();"
                       "const b = document.querySelector('[role=\"dialog\"] .tv-modal__body').getBoundingClientRect();"
                       "return p.top >= b.top - 1 && p.bottom <= b.bottom + 1;")
            self.s.wait_for(lambda: self.s.execute(in_view), 5, what="the whole calendar in view in the dialog")
            self.shot(f"{t['locale']}_edit_dialog_calendar", sizes=[SIZES[1]])
            self.s.send_keys(self.css('.tv-date-field__popover [role="grid"] button[tabindex="0"]'), "\ue00c")
            self.s.wait_for(lambda: not self.s.execute("return !!document.querySelector('.tv-date-field__popover');"), 5, what="calendar closed")
            self.assertTrue(self.s.execute("return !!document.querySelector('[role=\"dialog\"] .tv-date-field');"))
            self.s.send_keys(edit_date, "\ue00c")
            self.s.wait_for(lambda: not self.s.execute("return !!document.querySelector('[role=\"dialog\"] .tv-date-field');"), 5, what="dialog closed")
        finally:
            self.app.invoke("delete_patient", {"id": made.value["id"]})
        self.assertTrue(self.app.invoke("lock_database").ok)

    def wait_text_part(self, text, timeout_s=20):
        script = "return [...document.querySelectorAll('p, span, h2')].some((el) => el.textContent.includes(arguments[0]));"
        self.s.wait_for(lambda: self.s.execute(script, text), timeout_s, what=repr(text))

    def test_1_in_french(self):
        self.walk(FR)

    def test_2_in_english(self):
        self.walk(EN)


if __name__ == "__main__":
    unittest.main()
