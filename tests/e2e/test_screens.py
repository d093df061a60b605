"""Every built screen and dialog in the real window, in French and in English, at 1440 x 900 and at
1024 x 700: no element may carry a class name that no loaded stylesheet defines, and each screen is
kept as a picture among the run's screenshots, for a person to look at.

Each test class starts an application of its own on a vault and a profile of its own (first run,
consent asked), so the first-run and onboarding screens are the real ones; the shared application of
the other modules is stopped first and starts again for them. Reading the page (its stylesheets, its
classes, where a control is) goes through page script; clicks and typing go through WebDriver's own
element commands.
"""

import glob
import json
import os
import re
import subprocess
import tempfile
import unittest

import harness
import socket_dirs
from ui_actions import ELEMENT_KEY, FIND_JS, UiActions

PASSWORD = "Orchard-Lantern-Basalt-58"
SIZES = ((1440, 900), (1024, 700))
LOCALES_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui", "src", "i18n", "locales")
PATIENTS = (
    {"first_name": "Camille", "last_name": "Aubert", "email": "camille.aubert@example.org", "phone": "06 11 22 33 44",
     "birth_date": "1985-03-14", "address_number": "12", "address_type": "Rue", "address_street": "des Tanneurs",
     "address_postal_code": "69001", "address_city": "Lyon", "mutuelle_sessions": 6, "notes": "Suivi depuis 2024."},
    {"first_name": "Étienne", "last_name": "Rousseau", "preferred_first_name": "Tienou"},
    {"first_name": "Inès", "last_name": "Zerbib", "mutuelle_sessions": 0},
)

# What the creation form sends for the fields left blank.
BLANK_PATIENT = dict.fromkeys(
    ("civility", "preferred_first_name", "default_tariff_id", "email", "phone", "sex", "birth_date", "address_number",
     "address_type", "address_street", "address_postal_code", "address_city", "address_complement", "notes",
     "expected_currency"),
)
BLANK_PATIENT["mutuelle_sessions"] = 0

# Every class name carried by an element, less those some loaded rule selects. Rules inside media,
# supports and layer blocks count; a sheet that cannot be read counts as defining nothing.
# Two libraries add state and identity names of their own that their stylesheets leave unstyled:
# the icon library's "lucide-<name>" (which icon an SVG is) and the tour overlay's "driver-*"
# (side, alignment, the highlighted element's parent). Those count only while the library's own
# base rule (".lucide", ".driver-popover") is loaded.
UNSTYLED_JS = r"""
const defined = new Set();
const collect = (rules) => {
  for (const rule of rules) {
    if (rule.selectorText) {
      for (const m of rule.selectorText.matchAll(/\.((?:\\.|[\w-])+)/g)) defined.add(m[1].replace(/\\(.)/g, "$1"));
    }
    if (rule.cssRules) collect(rule.cssRules);
  }
};
for (const sheet of document.styleSheets) {
  try { collect(sheet.cssRules); } catch (e) { /* unreadable: defines nothing */ }
}
const where = (el) => {
  const id = el.closest("[data-testid]");
  return `${el.tagName.toLowerCase()}${id ? " in " + id.dataset.testid : ""}`;
};
const missing = {};
for (const el of document.querySelectorAll("[class]")) {
  for (const name of el.classList) {
    if (defined.has(name)) continue;
    if (/^lucide-[a-z0-9-]+$/.test(name) && defined.has("lucide")) continue;
    if (/^driver-[a-z-]+$/.test(name) && defined.has("driver-popover")) continue;
    missing[name] = missing[name] || where(el);
  }
}
return Object.entries(missing).map(([name, at]) => `${name} (${at})`).sort();
"""

# The computed figures style of every shown element a selector names, as "selector: style".
# The page has drawn what it loads: nothing marked busy, no placeholder or spinner, and no
# transition or finite animation still running.
SETTLED_JS = r"""
if (document.querySelector('[aria-busy="true"], .tv-skeleton, .tv-spinner')) return false;
return document.getAnimations().every((a) => a.playState !== "running" || a.effect.getComputedTiming().iterations === Infinity);
"""
FIGURES_JS = r"""
const out = [];
for (const selector of arguments[0]) {
  for (const el of document.querySelectorAll(selector)) {
    if (el.getClientRects().length === 0) continue;
    out.push(`${selector}: ${getComputedStyle(el).fontVariantNumeric}`);
  }
}
return out;
"""

# The drawing each sidebar entry shows: the icon library names it in the SVG's classes.
SIDEBAR_ICONS_JS = r"""
return [...document.querySelectorAll(".tv-sidebar__entry")].map((a) => {
  const svg = a.querySelector("svg.lucide");
  const name = svg && [...svg.classList].find((c) => c.startsWith("lucide-"));
  return name && svg.getBoundingClientRect().width > 0 ? name : null;
});
"""

# The shared finder, plus: the first control on top that a CSS selector names.
_FIND_JS = FIND_JS.replace(
    'if (kind === "testid")',
    """if (kind === "css") return [...document.querySelectorAll(text)].find((el) => onTop(el)) || null;
if (kind === "present") return [...document.querySelectorAll(text)].some((el) => shown(el));
if (kind === "testid")""",
)


def texts(locale):
    merged = {}
    for path in sorted(glob.glob(os.path.join(LOCALES_DIR, locale, "*.json"))):
        with open(path, encoding="utf-8") as f:
            merged.update(json.load(f))
    return merged


def counted(template, count, locale):
    """A message with a count as the page writes it: "{count}" filled in, or an ICU plural's
    "one" / "other" form picked by the language's rule (French takes 0 and 1 in the singular)."""
    m = re.fullmatch(r"(.*)\{count, plural, one \{(.*?)\} other \{(.*?)\}\}(.*)", template, re.S)
    if not m:
        return template.replace("{count}", str(count))
    one = count in (0, 1) if locale == "fr" else count == 1
    return m.group(1) + (m.group(2) if one else m.group(3)).replace("#", str(count)) + m.group(4)


def screens_dir():
    path = os.environ.get("TOLVAREK_E2E_SCREENS") or os.path.join(os.environ["TOLVAREK_E2E_ARTIFACTS"], "screens")
    os.makedirs(path, exist_ok=True)
    return path


class _ScreensBase(UiActions):
    locale = None
    maxDiff = None
    FIND_JS = _FIND_JS

    @classmethod
    def setUpClass(cls):
        cls.t = texts(cls.locale)
        # An application of this class's own: fresh vault, fresh local storage.
        harness.stop_app()
        root = tempfile.mkdtemp(prefix=f"screens-{cls.locale}-", dir=os.environ.get("TOLVAREK_E2E_SANDBOX"))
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
        cls.shots = os.path.join(screens_dir(), cls.locale)
        os.makedirs(cls.shots, exist_ok=True)
        cls.count = 0
        cls.unstyled = {}
        cls.old_style = []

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

    def T(self, key):
        return self.t[key]

    def Tn(self, key, count):
        return counted(self.t[key], count, self.locale)

    def css(self, selector, timeout_s=15):
        return self.element("css", selector, timeout_s)

    def press(self, selector, timeout_s=15):
        self.s.click(self.css(selector, timeout_s))

    def fill(self, selector, value):
        el = self.css(selector)
        current = lambda: self.s.execute("return arguments[0].value;", {ELEMENT_KEY: el})
        # A controlled field may draw its previous value once more after the clear (a busy page
        # re-renders late, even after it read empty once): the keys go in once it reads empty,
        # and the whole clear-and-type is done again while the field does not hold what was typed.
        for _ in range(3):
            for _ in range(5):
                self.s.clear(el)
                try:
                    self.s.wait_for(lambda: current() == "", 2, what=f"{selector} cleared")
                    break
                except AssertionError:
                    continue
            self.s.send_keys(el, value)
            try:
                self.s.wait_for(lambda: current() == value, 2, what=f"{selector} holds what was typed")
                break
            except AssertionError:
                continue
        self.assertEqual(current(), value, selector)

    def present(self, selector):
        return self.find("present", selector)

    def wait_css(self, selector, timeout_s=20):
        self.s.wait_for(lambda: self.present(selector), timeout_s, what=selector)

    def resize(self, width, height):
        self.s.set_window_size(width, height)
        self.s.wait_for(lambda: self.s.execute("return innerWidth;") == width, 5, what=f"window {width} wide")
        # Two frames: the layout and the transitions that start from it.
        self.s.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 250)));")

    def window_id(self):
        tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
        found = re.findall(r'^\s*(0x[0-9a-f]+) "Tolvarek": .*?\s+(\d+)x(\d+)', tree, re.M)
        big = [w for w in found if int(w[1]) > 200 and int(w[2]) > 200]
        self.assertTrue(big, "no application window on the display")
        return big[0][0]

    def shot(self, name):
        """Checks the screen's classes and keeps a picture of it at each window size."""
        type(self).count += 1
        # The smaller size first, so that the walk goes on at the first size without a resize more.
        for width, height in reversed(SIZES):
            self.resize(width, height)
            missing = self.s.execute(UNSTYLED_JS)
            for entry in missing:
                self.unstyled.setdefault(entry, []).append(name)
            path = os.path.join(self.shots, f"{self.count:02d}_{name}_{width}x{height}.png")
            subprocess.run(["import", "-window", self.window_id(), path], capture_output=True, check=True)

    def check_figures(self, *selectors):
        """Numbers, amounts, dates and codes are drawn with lining, equal-width figures."""
        styles = self.s.execute(FIGURES_JS, list(selectors))
        self.assertTrue(styles, f"none of {selectors} is shown")
        for entry in styles:
            if not ("lining-nums" in entry and "tabular-nums" in entry):
                self.old_style.append(entry)

    def assert_all_styled(self):
        report = [f"{entry}: on {', '.join(sorted(set(where)))}" for entry, where in sorted(self.unstyled.items())]
        self.assertEqual(report, [], "class names that no loaded stylesheet defines")
        self.assertEqual(self.old_style, [], "figures drawn without lining, equal-width numerals")

    def unlocked(self):
        script = "const f = document.querySelector('[data-testid=\"frame\"]'); return !!f && f.dataset.locked === 'false';"
        self.s.wait_for(lambda: self.s.execute(script), 30, what="unlocked frame")

    def route(self, path):
        self.s.execute(f"location.hash = {json.dumps('#' + path)};")

    def escape(self, selector):
        self.s.send_keys(self.css(selector), "\ue00c")

    # -- the walk ----------------------------------------------------------------------------------

    def test_every_screen_is_styled(self):
        t = self.T
        self.resize(*SIZES[0])

        # First run: the consent question over the creation form.
        self.assertEqual(self.open_lock_screen(self.locale, decline=False), "create")
        self.element("button", t("telemetry.consent.decline"), 20)
        self.shot("first_run_consent")
        self.assertTrue(self.decline_consent())
        self.css('[data-testid="lock-create"] input[name="password"]')
        self.shot("first_run")
        self.fill('[data-testid="lock-create"] input[name="password"]', "court-2026")
        self.shot("first_run_short_password")
        self.fill('[data-testid="lock-create"] input[name="password"]', PASSWORD)
        self.fill('[data-testid="lock-create"] input[name="confirm"]', PASSWORD)
        self.press('[data-testid="lock-create"] button[type="submit"]')
        self.unlocked()

        # Onboarding, each step up to the tariff.
        self.wait_testid("onboarding-wizard")
        self.wait_css('[data-step="welcome"]')
        self.shot("onboarding_welcome")
        self.press('[data-testid="onboarding-next"]')
        self.wait_css('[data-step="recovery"]')
        self.shot("onboarding_recovery")
        self.fill('[data-step="recovery"] input[type="password"]', PASSWORD)
        self.press('[data-testid="onboarding-generate"]')
        self.wait_testid("onboarding-recovery-code")
        self.shot("onboarding_recovery_code")
        self.check_figures('[data-testid="onboarding-recovery-code"]')
        self.s.click(self.css('[data-step="recovery"] input[type="checkbox"]'))
        self.press('[data-testid="onboarding-next"]')
        self.wait_css('[data-step="billing_identity"]')
        self.fill('[data-step="billing_identity"] input[name="displayName"]', "Dr Léa Fontaine")
        self.shot("onboarding_identity")
        self.press('[data-testid="onboarding-next"]')
        self.wait_css('[data-step="tariff"]')
        self.shot("onboarding_tariff")
        # Tariffs belong to a later part of the backend: the wizard is marked done from here and
        # the page opened afresh, on the unlock form.
        self.assertTrue(self.app.invoke("mark_onboarding_complete", {}).ok)
        self.s.execute("location.reload();")
        self.app.wait_for_status("ready")
        self.fill('[data-testid="lock-unlock"] input[name="password"]', PASSWORD)
        self.press('[data-testid="lock-unlock"] button[type="submit"]')
        self.unlocked()
        self.assertFalse(self.has_testid("onboarding-wizard"))

        # Dashboard, with the sidebar expanded and collapsed.
        self.route("/")
        self.wait_css(".tv-sidebar")
        self.shot("dashboard")
        self.press(".tv-sidebar__collapse")
        self.wait_css('.tv-sidebar[data-collapsed="true"]')
        self.shot("dashboard_sidebar_collapsed")
        icons = self.s.execute(SIDEBAR_ICONS_JS)
        self.assertEqual(len(icons), 6, icons)
        self.assertNotIn(None, icons, "a sidebar entry without a drawn icon")
        self.assertEqual(len(set(icons)), 6, f"collapsed entries must be told apart: {icons}")
        self.press(".tv-sidebar__collapse")
        self.wait_css('.tv-sidebar[data-collapsed="false"]')

        # The patient list with three patients, and a row's menu.
        ids = []
        for patient in PATIENTS:
            reply = self.app.invoke("create_patient", {"input": {**BLANK_PATIENT, **patient}})
            self.assertTrue(reply.ok, reply.error)
            ids.append(reply.value["id"])
        self.route("/patients")
        self.s.wait_for(lambda: self.s.execute("return document.querySelectorAll('[data-testid=\"patient-row\"]').length;") == 3, 20, what="three rows")
        self.shot("patient_list")
        # One name per person, sorted by last name: the preferred first name and its initials.
        listed = self.s.execute("return [...document.querySelectorAll('[data-testid=\"patient-row\"]')].map((r) => r.textContent);")
        self.assertEqual([("aubert" in r.lower(), "tienou rousseau" in r.lower(), "zerbib" in r.lower()) for r in listed],
                         [(True, False, False), (False, True, False), (False, False, True)], listed)
        self.assertIn("TR", listed[1])
        self.assertNotIn("Étienne", listed[1])
        self.check_figures(".tv-sidebar__version", ".tv-pagination__range", ".tv-pagination__page", ".tv-badge")
        self.press('[data-testid="patient-row"] button[aria-haspopup="menu"]')
        self.wait_css('[role="menu"]')
        self.shot("patient_list_row_menu")
        self.escape('[role="menuitem"]')
        self.s.wait_for(lambda: not self.present('[role="menu"]'), 10, what="menu closed")

        # The creation wizard: names missing, then a refused e-mail, then the notes.
        self.press('[data-testid="patients-add"]')
        self.wait_testid("patient-create-wizard")
        self.shot("wizard_identity_empty")
        self.fill('input[name="firstName"]', "Solène")
        self.fill('input[name="lastName"]', "Verdier")
        self.press('[data-testid="wizard-next"]')
        self.fill('input[name="email"]', "solene@invalid")
        self.wait_css('input[name="email"][aria-invalid="true"]')
        self.shot("wizard_contact_refused_email")
        self.fill('input[name="email"]', "solene.verdier@example.org")
        self.press('[data-testid="wizard-next"]')
        self.wait_css('textarea[name="notes"]')
        self.shot("wizard_notes")

        # The patient page, each tab, and the edit dialog.
        # The first visit of a patient page starts its guided tour.
        self.route(f"/patients/{ids[0]}")
        self.wait_testid("patient-header")
        self.wait_css(".driver-popover", 10)
        self.shot("tour_patient")
        self.press(".driver-popover-close-btn")
        self.s.wait_for(lambda: not self.present(".driver-popover"), 10, what="tour closed")
        self.shot("patient_overview")
        # What was typed at creation, and the portal offered disabled in a build without a service.
        self.assertEqual(self.s.execute("return document.querySelector('[data-testid=\"summary-address\"]').textContent;").lower(),
                         "12 rue des tanneurs, 69001 lyon")
        self.assertIn("Suivi depuis 2024.", self.s.execute("return document.querySelector('[data-testid=\"summary-notes\"]').textContent;"))
        portal = self.s.execute("const b = document.querySelector('[data-testid=\"patient-portal-sync\"]'); return [b.disabled, b.title];")
        self.assertEqual(portal, [True, t("account.offline")])
        for key, name in (("patients.detail.tab.notes", "patient_notes"), ("patients.detail.tab.billing", "patient_billing")):
            self.click(t(key))
            self.s.wait_for(lambda: self.s.execute("const s = document.querySelector('[role=\"tab\"][aria-selected=\"true\"]'); return s && s.textContent.trim();") == t(key), 10, what=name)
            self.s.wait_for(lambda: self.s.execute(SETTLED_JS), 20, what=f"{name} drawn")
            self.shot(name)
        self.check_figures(".tv-dl__value", ".tv-patient-header__main p")
        self.click(t("patients.detail.edit_button"))
        self.wait_css('[role="dialog"] input[name="firstName"]')
        self.shot("edit_dialog")
        self.s.execute("const b = document.querySelector('[role=\"dialog\"] .tv-modal__body'); b.scrollTop = b.scrollHeight / 2;")
        self.shot("edit_dialog_address")
        # Saved: the dialog closes and a toast says so.
        self.fill('[role="dialog"] input[name="addressCity"]', "Villeurbanne")
        self.click(t("patients.form.submit_update"))
        self.s.wait_for(lambda: not self.present('[role="dialog"]'), 10, what="edit dialog closed")
        self.wait_css("[data-sonner-toast]", 10)
        self.shot("toast_after_update")
        self.assertEqual(self.app.invoke("get_patient", {"id": ids[0]}).value["address_city"], "Villeurbanne")

        # Sessions: the list with its tour, a ticked row and the filters, the booking dialog, a
        # session's page and billing tracking.
        booked = []
        for start, status in (("2026-03-02T10h00", "completed"), ("2031-09-15T09h30", "to_do")):
            reply = self.app.invoke("create_session", {"input": {
                "patient_id": ids[0], "date_start": start, "duration_min": 45, "modality": "in_person",
                "motive": "follow_up" if booked else "new_patient", "status": status, "payment_status": "unpaid",
                "tariff_id": None, "payment_method": None}})
            self.assertTrue(reply.ok, reply.error)
            booked.append(reply.value["id"])
        self.route("/sessions")
        rows = "return document.querySelectorAll('[data-testid=\"session-row\"]').length;"
        self.s.wait_for(lambda: self.s.execute(rows) == 2, 20, what="two session rows")
        self.wait_css(".driver-popover", 10)
        self.shot("tour_sessions")
        self.press(".driver-popover-close-btn")
        self.s.wait_for(lambda: not self.present(".driver-popover"), 10, what="tour closed")
        self.shot("session_list")
        self.check_figures(".tv-session-list td.tv-num")
        # At the smaller size the payment column stays and a name keeps 16 characters' room.
        self.resize(*SIZES[1])
        # The room from where a name starts to where its cell ends, against 16 digits of its font.
        narrow = self.s.execute("const th = document.querySelector('.tv-session-list__table th.tv-session-col-payment');"
                                "const n = document.querySelector('.tv-session-list__table .tv-session-name');"
                                "const room = n.closest('td').getBoundingClientRect().right - n.getBoundingClientRect().left;"
                                "const c = document.createElement('canvas').getContext('2d'); c.font = getComputedStyle(n).font;"
                                "const table = document.querySelector('.tv-session-list__table .tv-table').parentElement;"
                                "return [th.getClientRects().length > 0, room >= c.measureText('0'.repeat(16)).width,"
                                "        table.scrollWidth <= table.clientWidth + 1];")
        self.assertEqual(narrow, [True, True, True], "payment column shown, 16 characters of a name, no sideways scroll")
        self.resize(*SIZES[0])
        self.press('[data-testid="session-row"] input[type="checkbox"]')
        self.click(t("common.show_filters"))
        self.wait_testid("session-filters")
        self.shot("session_list_selected_filters")
        self.press('[data-testid="sessions-add"]')
        self.wait_testid("session-form")
        self.shot("session_dialog")
        # The picker folds accents and knows both orders and the preferred first name.
        for typed, wanted in (("ines", "Inès Zerbib"), ("aubert camille", "Camille Aubert"), ("tienou", "Tienou Rousseau")):
            self.fill('[data-testid="session-form"] input[role="combobox"]', typed)
            # Clearing the field takes the focus away, and the list closes a moment later: once it
            # has, focused again, it opens on what was typed.
            self.s.execute("document.querySelector('[data-testid=\"session-form\"] input[role=\"combobox\"]').blur();")
            self.s.wait_for(lambda: not self.present("#session-patient-options"), 10, what="picker list closed")
            self.press('[data-testid="session-form"] input[role="combobox"]')
            options = lambda: self.s.execute("return [...document.querySelectorAll('#session-patient-options [role=\"option\"]')].map((o) => o.textContent);")
            self.s.wait_for(lambda: len(options()) == 1 and options()[0].lower().startswith(wanted.lower()), 10, what=f"{typed} finds {wanted}")
        self.shot("session_dialog_picker")
        # An impossible date or time is said beside the field as it is typed.
        date_input = '[data-testid="session-form"] .tv-date-field input'
        for typed, key in (("31/11/2026 10:00", "components.date_field.invalid_date"), ("01/12/2026 25:00", "components.date_field.invalid_time")):
            self.s.clear(self.css(date_input))
            self.s.send_keys(self.css(date_input), typed)
            alert = "const f = document.querySelector('[data-testid=\"session-form\"] .tv-date-field').closest('.tv-field'); const a = f && f.querySelector('[role=\"alert\"]'); return a && a.textContent;"
            self.s.wait_for(lambda: self.s.execute(alert) == t(key), 10, what=f"{typed}: {t(key)}")
        self.shot("session_dialog_impossible_time")
        self.click(t("common.cancel"))
        self.s.wait_for(lambda: not self.present('[role="dialog"]'), 10, what="session dialog closed")
        self.route(f"/sessions/{booked[0]}")
        self.wait_testid("session-history")
        self.shot("session_detail")
        self.route("/billing-tracking")
        self.wait_testid("page-billing-tracking")
        self.s.wait_for(lambda: self.s.execute(SETTLED_JS), 20, what="billing tracking drawn")
        self.shot("billing_tracking")

        # The figures and the re-pricing over sessions with a price: one held and paid, one held
        # and unpaid, one to come.
        tariff = self.app.invoke("create_tariff", {"input": {
            "label": "Consultation", "invoice_label": None, "amount": 60, "amount_minor": 6000, "currency": "EUR",
            "is_active": True, "is_cancellation": False, "is_default": False}})
        self.assertTrue(tariff.ok, tariff.error)
        priced = []
        for start, status, paid in (("2026-04-06T10h00", "completed", "paid"), ("2026-04-13T10h00", "completed", "unpaid"),
                                    ("2026-04-20T10h00", "completed", "unpaid"), ("2031-10-06T10h00", "to_do", "unpaid")):
            reply = self.app.invoke("create_session", {"input": {
                "patient_id": ids[2], "date_start": start, "duration_min": 45, "modality": "remote",
                "motive": "follow_up" if priced else "new_patient",
                "status": status, "payment_status": paid, "tariff_id": tariff.value["id"], "payment_method": None}})
            self.assertTrue(reply.ok, reply.error)
            priced.append(reply.value["id"])
        dashboard = self.app.invoke("get_dashboard_stats", {}).value
        self.assertEqual(dashboard["unpaid_sessions"], 2, dashboard)  # the future one and those without a price are not due
        # An inline payment change says what it did.
        self.route("/sessions")
        self.s.wait_for(lambda: self.s.execute(rows) == 6, 20, what="six session rows")
        # The row's payment select set as a choice sets it: through the value setter React watches.
        self.s.execute("const r = [...document.querySelectorAll('[data-testid=\"session-row\"]')].find((x) => x.textContent.includes('13/04/2026'));"
                       "const s = r.querySelector('select');"
                       "Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, 'paid');"
                       "s.dispatchEvent(new Event('change', { bubbles: true }));")
        self.wait_css("[data-sonner-toast]", 10)
        self.shot("session_list_payment_toast")
        self.resize(*SIZES[1])
        self.assertTrue(self.s.execute("const w = document.querySelector('.tv-session-list__table .tv-table').parentElement; return w.scrollWidth <= w.clientWidth + 1;"),
                        "the priced rows fit the page at the smaller size")
        self.resize(*SIZES[0])
        self.s.wait_for(lambda: self.app.invoke("get_dashboard_stats", {}).value["unpaid_sessions"] == 1, 10, what="paid")
        # The notes tab opens on the last held session, not on the one to come.
        self.route(f"/patients/{ids[2]}/notes")
        self.wait_testid("notes-selected-date")
        self.s.wait_for(lambda: self.s.execute("return document.querySelector('[data-testid=\"notes-selected-date\"]').textContent;") == "20/04/2026", 10, what="last held session")
        self.shot("patient_notes_last_held")
        self.click(t("patients.detail.tab.billing"))
        self.wait_testid("billing-kpis")
        self.s.wait_for(lambda: self.s.execute(SETTLED_JS), 20, what="billing tab drawn")
        self.shot("patient_billing_figures")
        # Finances over all data: the held sessions, one unpaid.
        self.route("/activity-tracking")
        self.wait_testid("page-activity")
        # Its first visit starts its tour: closed before the figures are looked at.
        self.wait_css(".driver-popover", 10)
        self.press(".driver-popover-close-btn")
        self.s.wait_for(lambda: not self.present(".driver-popover"), 10, what="tour closed")
        self.s.wait_for(lambda: self.s.execute(SETTLED_JS), 20, what="activity drawn")
        self.shot("activity_finances")
        # A new price: the question names the sessions to come and all of them, the first chosen.
        self.route("/settings")
        self.wait_testid("page-settings")
        self.click(t("settings.tabs.tariffs"))
        self.s.wait_for(lambda: self.s.execute("return [...document.querySelectorAll('.tv-tariff-card')].some((c) => c.textContent.includes('Consultation'));"), 20, what="tariff card")
        self.s.execute("[...document.querySelectorAll('.tv-tariff-card')].find((c) => c.textContent.includes('Consultation')).querySelector('.tv-tariff-card__actions button').click();")
        self.wait_testid("tariff-form")
        amount = self.css('[data-testid="tariff-amount"]')
        self.s.clear(amount)
        self.s.send_keys(amount, "65")
        self.press('[role="dialog"] button[type="submit"]')
        self.wait_text(t("tariffs.apply_to_sessions.title"))
        # The sessions to come are the default choice; each choice names its count.
        radios = self.s.execute("return [...document.querySelectorAll('[role=\"radio\"]')].map((r) => [r.textContent, r.getAttribute('aria-checked')]);")
        self.assertEqual([checked for _, checked in radios], ["true", "false"], radios)
        self.assertIn("(1 ", radios[0][0])
        self.assertIn("(2 ", radios[1][0])
        self.shot("tariff_repricing_question")
        self.click(t("tariffs.apply_to_sessions.confirm"))
        self.s.wait_for(lambda: not self.find("text", t("tariffs.apply_to_sessions.title")), 10, what="question closed")
        amounts = [self.app.invoke("get_session", {"id": i}).value.get("tariff_amount") for i in priced]
        self.assertEqual(amounts, [60, 60, 60, 65])

        # Settings, its built tabs, and the change-password dialog from the user menu.
        # Search by meaning is not in this build: the page says so once, calmly.
        self.route("/search")
        self.wait_testid("search-semantic-unavailable")
        self.assertEqual(self.s.execute("return document.querySelectorAll('[data-testid=\"search-semantic-unavailable\"]').length;"), 1)
        self.assertEqual(self.s.execute("return document.querySelector('[data-testid=\"search-semantic-unavailable\"]').textContent;"),
                         t("search.results.semantic_unavailable"))
        self.shot("search_without_model")

        self.route("/settings")
        self.wait_testid("page-settings")
        self.shot("settings_general")
        # The calendar export needs the online service: off, disabled and explained.
        self.wait_testid("calendar-export-offline")
        # Scrolled at the smaller size, where the card is below the fold; the larger one shows it whole.
        self.resize(*SIZES[1])
        self.s.execute("document.querySelector('[data-testid=\"calendar-export-switch\"]').scrollIntoView({block: 'center'});")
        self.assertEqual(self.s.execute("const b = document.querySelector('[data-testid=\"calendar-export-switch\"]'); return [b.disabled, b.getAttribute('aria-checked')];"),
                         [True, "false"])
        self.shot("settings_calendar_export_offline")
        self.click(t("settings.tabs.backup"))
        self.wait_testid("backup-cloud-offline", 20)
        self.assertEqual(self.s.execute("const c = document.getElementById('backup-cloud-auto'); return [c.checked, c.disabled];"), [False, True])
        self.assertTrue(self.s.execute("return document.querySelector('[data-testid=\"backup-cloud-send\"]').disabled;"))
        self.shot("settings_backup_offline")
        for key, name in (("settings.tabs.security", "settings_security"), ("settings.tabs.privacy", "settings_privacy")):
            self.click(t(key))
            self.wait_css('[role="tab"][aria-selected="true"]')
            self.s.wait_for(lambda: self.s.execute("const s = document.querySelector('[role=\"tab\"][aria-selected=\"true\"]'); return s && s.textContent.trim();") == t(key), 10, what=name)
            self.shot(name)
        self.click(t("user_menu.change_password"))
        self.wait_text(t("db.password_change.title"))
        self.shot("change_password")
        self.click(t("common.cancel"))
        self.s.wait_for(lambda: not self.present('[role="dialog"]'), 10, what="change-password dialog closed")

        # Lock, a refused password, About and support from the lock screen, unlock again.
        self.press('[data-testid="lock-app"]')
        self.wait_testid("lock-unlock", 20)
        self.shot("unlock")
        self.fill('[data-testid="lock-unlock"] input[name="password"]', "not-the-password-at-all")
        self.press('[data-testid="lock-unlock"] button[type="submit"]')
        self.wait_css('[data-testid="lock-unlock"] [role="alert"]', 30)
        self.shot("unlock_refused")
        self.click(t("auth.chrome.about"))
        self.wait_testid("about-version")
        self.shot("about")
        self.click(t("support.contact"))
        self.wait_text(t("support.title"))
        self.shot("support")
        self.click(t("support.close"))
        self.s.wait_for(lambda: not self.find("text", t("support.title")), 10, what="support closed")
        self.fill('[data-testid="lock-unlock"] input[name="password"]', PASSWORD)
        self.press('[data-testid="lock-unlock"] button[type="submit"]')
        self.unlocked()

        self.assert_all_styled()


class FrenchScreensTest(_ScreensBase, unittest.TestCase):
    locale = "fr"


class EnglishScreensTest(_ScreensBase, unittest.TestCase):
    locale = "en"


if __name__ == "__main__":
    unittest.main()
