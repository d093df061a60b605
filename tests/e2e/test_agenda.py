"""The agenda through the real window, in French then in English, at 1440 x 900 and 1024 x 700: a
month of 150 sessions drawn whole, a day opened from the month, a session booked by clicking a free
slot, moved by dragging (a drop onto another session is refused and the block goes back), resized
from its lower edge, the display preferences of the general settings followed at once by the grid,
and the keyboard's period and view keys. Each view is kept as a picture among the run's screenshots.
"""

import datetime
import json
import os
import subprocess
import unittest

import harness
import test_patients
import test_sessions
from test_screens import SIZES, UNSTYLED_JS, screens_dir
from ui_actions import ELEMENT_KEY, UiActions

PASSWORD = test_patients.PASSWORD
FR = {"locale": "fr", "password": "Mot de passe maître", "unlock": "Déverrouiller", "date": "Date et heure *", "patient": "Patient *",
      "save": "Enregistrer", "week": "Semaine", "today": "Aujourd'hui", "moved": "Séance déplacée.", "resized": "Durée de la séance modifiée.",
      "overlap": "chevauche", "start": "Début de journée (heure)", "end": "Fin de journée (heure)",
      "end_error": "La fin de journée doit venir après son début.", "weekends": "Afficher le samedi et le dimanche",
      "prefs_save": "Enregistrer l'affichage", "payment": "Paiement", "keys": {"day": "j", "week": "s", "month": "m"}}
EN = {"locale": "en", "password": "Master password", "unlock": "Unlock", "week": "Week", "today": "Today",
      "keys": {"day": "d", "week": "w", "month": "m"}}
FIRST, LAST = "Odile", "Varenne"
BUSY = 150
HOURS = (8, 9, 10, 11, 13, 14, 15, 16)

# The count each day of the month shows: its drawn sessions plus its "+N".
MONTH_COUNT_JS = """
let total = 0;
for (const day of document.querySelectorAll('[data-testid="agenda-month-day"]:not([data-outside])')) {
  total += day.querySelectorAll('[data-testid="agenda-month-session"]').length;
  const more = day.querySelector('[data-testid="agenda-month-more"]');
  if (more) total += Number(more.textContent.replace(/[^0-9]/g, ""));
}
return total;
"""
# Where a session block is and how it is drawn.
BLOCK_JS = """
const el = document.querySelector(`[data-testid="agenda-session"][data-session-id="${arguments[0]}"]`);
if (!el) return null;
el.scrollIntoView({ block: "center" });
return { top: el.style.top, height: el.style.height, transform: el.style.transform, day: el.closest("[data-day]").dataset.day };
"""
# The bulk bar's "paid" choice of its payment drop-down, found by the drop-down's name.
PAID_OPTION_JS = """
const bar = document.querySelector('[data-testid="agenda-bulk-bar"]');
const select = bar && [...bar.querySelectorAll("select")].find((x) => x.getAttribute("aria-label") === arguments[0] && !x.disabled);
return select ? [...select.options].find((o) => o.value === "paid") : null;
"""
# Milliseconds from a period key to the grid drawn with the new period's sessions (two frames after
# the page shows the new date and as many blocks as the bridge holds for it). Printed, not judged.
SWITCH_JS = """
const [key, date, count, selector] = [arguments[0], arguments[1], arguments[2], arguments[3]];
const done = arguments[arguments.length - 1];
const t0 = performance.now();
window.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
const check = () => {
  const p = document.querySelector('[data-testid="page-agenda"]');
  if (p && p.dataset.date === date && document.querySelectorAll(selector).length === count) {
    requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0)));
  } else if (performance.now() - t0 > 20000) done(-1);
  else requestAnimationFrame(check);
};
check();
"""
# The session form's start field, read as typed.
FORM_START_JS = """
const dialog = document.querySelector('[role="dialog"]');
const label = dialog && [...dialog.querySelectorAll("label")].find((l) => l.textContent.trim() === arguments[0]);
const input = label && document.getElementById(label.htmlFor);
return input ? input.value : null;
"""


def stored(dt):
    return dt.strftime("%Y-%m-%dT%Hh%M")


class AgendaTest(UiActions, unittest.TestCase):
    marked_onboarding = False
    FIND_JS = test_sessions._FIND_JS  # with options, dialog buttons and toasts
    open_in = test_patients.PatientsTest.open_in

    def unlocked_in(self, t):
        # The guided tours are the screen walk's to show; here they would cover the grid.
        self.s.execute("for (const n of ['global', 'sessions', 'patient', 'activity']) localStorage.setItem(`tolvarek:tour:${n}:done`, '1');")
        test_patients.PatientsTest.unlocked_in(self, t)

    @classmethod
    def setUpClass(cls):
        cls.app = harness.app_with_own_vault("agenda")
        cls.s = cls.app.session
        cls.shots = screens_dir()
        for command, args in (("save_master_password", {"password": PASSWORD}), ("unlock_database", {"password": PASSWORD})):
            done = cls.app.invoke(command, args)
            if not done.ok:
                raise AssertionError(f"{command}: {done.error!r}")
        blank = dict.fromkeys(("civility", "preferred_first_name", "default_tariff_id", "email", "phone", "sex", "birth_date",
                               "address_number", "address_type", "address_street", "address_postal_code", "address_city",
                               "address_complement", "notes", "expected_currency"))
        patient = cls.app.invoke("create_patient", {"input": {**blank, "first_name": FIRST, "last_name": LAST, "mutuelle_sessions": 0}})
        assert patient.ok, patient.error
        cls.patient_id = patient.value["id"]
        tariff = cls.app.invoke("create_tariff", {"input": {"label": "Séance agenda", "invoice_label": None, "amount": 60, "amount_minor": 6000,
                                                            "currency": "EUR", "is_active": True, "is_cancellation": False, "is_default": True}})
        assert tariff.ok, tariff.error
        cls.tariff_id = tariff.value["id"]
        # The busy month: two months ahead, so that every session is still to do.
        today = datetime.date.today()
        first = (today.replace(day=1) + datetime.timedelta(days=62)).replace(day=1)
        cls.month = first
        cls.busy_day = first.replace(day=10)
        days = [first + datetime.timedelta(days=i) for i in range(31) if (first + datetime.timedelta(days=i)).month == first.month]
        # The busy day holds a 16:00 session, the one a dragged block is dropped onto.
        starts = [datetime.datetime.combine(cls.busy_day, datetime.time(16))]
        starts += [datetime.datetime.combine(day, datetime.time(hour)) for hour in HOURS for day in days]
        for i, start in enumerate(list(dict.fromkeys(starts))[:BUSY]):
            cls.book(stored(start), motive="new_patient" if i == 0 else "follow_up")
        cls.app.invoke("lock_database")

    @classmethod
    def tearDownClass(cls):
        try:
            cls.app.invoke("lock_database")
        finally:
            harness.stop_app()

    @classmethod
    def book(cls, start, status="to_do", motive="follow_up"):
        r = cls.app.invoke("create_session", {"input": {
            "patient_id": cls.patient_id, "date_start": start, "duration_min": 45, "modality": "in_person",
            "motive": motive, "status": status, "payment_status": "unpaid", "tariff_id": cls.tariff_id, "payment_method": None}})
        assert r.ok, (start, r.error)
        return r.value["id"]

    # -- helpers -----------------------------------------------------------------------------------

    def css(self, selector, timeout_s=20):
        found = self.s.wait_for(lambda: self.s.execute("const el = document.querySelector(arguments[0]); if (el) el.scrollIntoView({ block: 'center' }); return el;", selector),
                                timeout_s, what=selector)
        return next(iter(found.values()))

    def page_state(self):
        return self.s.execute("const p = document.querySelector('[data-testid=\"page-agenda\"]'); return p ? [p.dataset.view, p.dataset.date] : null;")

    def wait_view(self, view, date=None):
        def shown():
            state = self.page_state()
            return state and state[0] == view and (date is None or state[1] == date) and self.has_testid(f"agenda-{view}")
        self.s.wait_for(shown, 20, what=f"{view} view {date or ''}")

    def sessions_on(self, day):
        r = self.app.invoke("list_sessions_in_range", {"from": day, "to": day})
        self.assertTrue(r.ok, r.error)
        return r.value

    def resize(self, width, height):
        self.s.set_window_size(width, height)
        self.s.wait_for(lambda: self.s.execute("return innerWidth;") == width, 5, what=f"window {width} wide")
        self.s.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 250)));")

    def shot(self, name, top='[data-testid="page-agenda"]'):
        """Every class styled, and a picture at each window size, the larger last so the walk goes on there."""
        for width, height in reversed(SIZES):
            self.resize(width, height)
            self.s.execute("document.querySelector(arguments[0]).scrollIntoView({ block: 'start' });", top)
            self.assertEqual(self.s.execute(UNSTYLED_JS), [], f"unstyled classes on {name}")
            path = os.path.join(self.shots, f"agenda_{self.locale}_{name}_{width}x{height}.png")
            # Taken from the X server: the web view's own snapshot of the agenda, redrawn after a
            # window resize, was seen never to come back once the vault had been locked and
            # unlocked again in the same window.
            subprocess.run(["import", "-window", "root", "-crop", f"{width}x{height + 24}+0+0", path], check=True, capture_output=True)

    def drag(self, element, dy, dx=0):
        """A real pointer: pressed on the element's middle, moved in small steps, released."""
        steps = [{"type": "pointerMove", "origin": {ELEMENT_KEY: element}, "x": 0, "y": 0},
                 {"type": "pointerDown", "button": 0}]
        for i in range(1, 6):
            steps.append({"type": "pointerMove", "origin": "pointer", "x": round(dx / 5), "y": round(dy / 5), "duration": 30})
        steps.append({"type": "pointerUp", "button": 0})
        self.s._call("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": steps}]})
        self.s._call("DELETE", "/actions")

    def ctrl_click(self, element):
        """A click with Control held, through the driver's own keyboard and pointer."""
        keys = [{"type": "keyDown", "value": "\ue009"}, {"type": "pause"}, {"type": "pause"}, {"type": "pause"}, {"type": "keyUp", "value": "\ue009"}]
        pointer = [{"type": "pause"}, {"type": "pointerMove", "origin": {ELEMENT_KEY: element}, "x": 0, "y": 0},
                   {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}, {"type": "pause"}]
        self.s._call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": keys},
                                                      {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": pointer}]})
        self.s._call("DELETE", "/actions")

    def key(self, text):
        body = self.s._call("POST", "/element", {"using": "css selector", "value": "body"})
        self.s.execute("document.activeElement && document.activeElement.blur();")
        self.s.send_keys(next(iter(body.values())), text)

    def toast_shown(self, text):
        return self.s.execute("return [...document.querySelectorAll('[data-sonner-toast]')].some((t) => t.textContent.includes(arguments[0]));", text)

    def failure_picture(self, name):
        artifacts = os.environ.get("TOLVAREK_E2E_ARTIFACTS")
        if artifacts:
            subprocess.run(["import", "-window", "root", os.path.join(artifacts, f"agenda_failure_{name}.png")], capture_output=True, check=False)

    # -- the walks ---------------------------------------------------------------------------------

    def test_1_french_month_day_booking_drag_and_preferences(self):
        self.locale = "fr"
        try:
            self.french_walk()
        except Exception:
            self.failure_picture("fr")
            raise

    def french_walk(self):
        t = FR
        self.unlocked_in(t)
        self.resize(*SIZES[0])
        month_date = self.busy_day.isoformat()

        # The busy month: every one of its sessions is counted, three drawn per day at most.
        self.s.execute(f"location.hash = '#/agenda?view=month&date={month_date}';")
        self.wait_view("month", month_date)
        self.s.wait_for(lambda: self.s.execute(MONTH_COUNT_JS) == BUSY, 30, what=f"{BUSY} sessions in the month")
        first_cell = self.s.execute("return document.querySelector('[data-testid=\"agenda-month-day\"]:not([data-outside])').dataset.day;")
        self.assertEqual(first_cell, self.month.isoformat())
        column = self.s.execute("return [...document.querySelectorAll('[data-testid=\"agenda-month-day\"]')].findIndex((d) => !d.dataset.outside);")
        self.assertEqual(column, self.month.weekday(), "the first of the month under its weekday")
        most = self.s.execute("return Math.max(...[...document.querySelectorAll('[data-testid=\"agenda-month-day\"]')].map((d) => d.querySelectorAll('[data-testid=\"agenda-month-session\"]').length));")
        self.assertEqual(most, 3)
        self.shot("month")

        # A day of the month opens in the day view, with all its sessions.
        # On the day's number: the middle of a busy day is one of its sessions.
        self.s.click(self.css(f'[data-testid="agenda-month-day"][data-day="{month_date}"] .tv-agenda-month__label'))
        self.wait_view("day", month_date)
        expected = len(self.sessions_on(month_date))
        self.s.wait_for(lambda: self.s.execute("return document.querySelectorAll('[data-testid=\"agenda-session\"]').length;") == expected, 20,
                        what="the day's sessions")
        self.assertIn(f"view=day", self.s.execute("return location.hash;"))

        # Booking by clicking 17:00's slot: the pointer lands in its middle, so the form starts at 17:30.
        self.s.click(self.css(f'[data-testid="agenda-slot"][data-start="{month_date}T17:00"]'))
        self.s.wait_for(lambda: self.s.execute(FORM_START_JS, t["date"]), 20, what="session form")
        day_text = self.busy_day.strftime("%d/%m/%Y")
        self.assertEqual(self.s.execute(FORM_START_JS, t["date"]), f"{day_text} 17:30")
        self.type(t["patient"], LAST[:4].lower())
        self.s.click(self.element("option", f"{FIRST} {LAST.upper()}"))
        self.click(t["save"], kind="dialogbutton")
        self.s.wait_for(lambda: not self.s.execute("return !!document.querySelector('[role=\"dialog\"]');"), 20, what="dialog closed")
        booked = [s for s in self.sessions_on(month_date) if s["date_start"].endswith("T17h30")]
        self.assertEqual(len(booked), 1)
        new_id = booked[0]["session_id"]
        self.s.wait_for(lambda: self.s.execute(BLOCK_JS, new_id), 20, what="the booked block")
        self.shot("day")

        # Dragged onto 16:00's session: refused with the backend's text, the block goes back.
        before = self.s.execute(BLOCK_JS, new_id)
        block = self.css(f'[data-testid="agenda-session"][data-session-id="{new_id}"]')
        self.drag(block, -56)
        self.s.wait_for(lambda: self.s.execute("return document.querySelectorAll('[data-sonner-toast][data-type=\"error\"]').length;"), 20,
                        what="the refusal toast")
        self.s.wait_for(lambda: self.s.execute(BLOCK_JS, new_id) == before, 20, what="the block back in place")
        self.assertEqual([s["date_start"] for s in self.sessions_on(month_date) if s["session_id"] == new_id], [f"{month_date}T17h30"])

        # Dragged half an hour later: moved, then stretched by a quarter from its lower edge.
        self.drag(self.css(f'[data-testid="agenda-session"][data-session-id="{new_id}"]'), 28)
        self.s.wait_for(lambda: self.toast_shown(t["moved"]), 20, what="the move toast")
        self.s.wait_for(lambda: [s["date_start"] for s in self.sessions_on(month_date) if s["session_id"] == new_id] == [f"{month_date}T18h00"],
                        20, what="the session at 18:00")
        edge = self.css(f'[data-testid="agenda-session"][data-session-id="{new_id}"] [data-testid="agenda-session-resize"]')
        self.drag(edge, 14)
        self.s.wait_for(lambda: [s["duration_min"] for s in self.sessions_on(month_date) if s["session_id"] == new_id] == [60], 20,
                        what="the session stretched to 60 minutes")
        self.s.wait_for(lambda: self.s.execute(BLOCK_JS, new_id)["height"] == "56px", 20, what="the block one hour high")

        # The keyboard: S for the week, the arrows page it, T comes back, M for the month.
        self.key(t["keys"]["week"])
        self.wait_view("week", month_date)
        self.key("\ue014")  # right arrow
        next_week = (self.busy_day + datetime.timedelta(days=7)).isoformat()
        self.wait_view("week", next_week)
        self.key("\ue012")  # left arrow
        self.wait_view("week", month_date)
        self.s.wait_for(lambda: self.s.execute("return document.querySelectorAll('[data-testid=\"agenda-column\"]').length;") == 7, 20,
                        what="seven columns")
        self.shot("week")

        # Three sessions of the busy day picked with Ctrl-click, then marked paid from the bulk bar.
        picked = [s["session_id"] for s in self.sessions_on(month_date)][:3]
        for sid in picked:
            self.ctrl_click(self.css(f'[data-testid="agenda-session"][data-session-id="{sid}"]'))
        self.s.wait_for(lambda: self.s.execute("return document.querySelectorAll('[data-testid=\"agenda-session\"][data-selected]').length;") == 3,
                        20, what="three sessions selected")
        self.assertFalse(self.s.execute("return !!document.querySelector('[role=\"dialog\"]');"), "Ctrl-click opened no form")
        option = self.s.wait_for(lambda: self.s.execute(PAID_OPTION_JS, t["payment"]), 20, what="the bulk bar's payment choice")
        self.s.click(next(iter(option.values())))
        self.s.wait_for(lambda: [s["payment_status"] for s in self.sessions_on(month_date) if s["session_id"] in picked] == ["paid"] * 3, 20,
                        what="three sessions paid")
        self.s.wait_for(lambda: self.s.execute("return document.querySelectorAll('[data-testid=\"agenda-session\"][data-payment=\"paid\"]').length;") == 3,
                        20, what="three blocks drawn paid")
        self.key("t")
        self.wait_view("week", datetime.date.today().isoformat())
        self.shot("week_today")
        self.key(t["keys"]["month"])
        self.wait_view("month")

        # The display card: a day that ends before it starts is refused beside the field; a good one
        # is followed by the grid at once.
        self.s.execute("location.hash = '#/settings';")
        self.wait_testid("agenda-display-card")
        self.type(t["start"], "9")
        self.type(t["end"], "8")
        self.click(t["prefs_save"])
        self.wait_text(t["end_error"])
        self.shot("settings_display", top='[data-testid="agenda-display-card"]')
        self.type(t["end"], "18")
        self.tick(t["weekends"])
        self.click(t["prefs_save"])
        self.s.wait_for(lambda: json.loads(self.app.invoke("get_app_setting", {"key": "agenda_display_prefs"}).value or "{}").get("endHour") == 18, 20,
                        what="the preferences stored")
        self.s.execute(f"location.hash = '#/agenda?view=week&date={month_date}';")
        self.wait_view("week", month_date)
        self.s.wait_for(lambda: self.s.execute("return document.querySelectorAll('[data-testid=\"agenda-column\"]').length;") == 5, 20,
                        what="five columns without the weekend")
        hours = self.s.execute("return [...document.querySelectorAll('.tv-agenda-axis__hour')].map((h) => h.textContent);")
        self.assertEqual(hours[0], "09:00")
        self.assertEqual(hours[-1], "17:00")
        height = self.s.execute("return document.querySelector('[data-testid=\"agenda-column\"]').offsetHeight;")
        self.assertEqual(height, 9 * 56)
        self.shot("week_prefs")

    def test_2_english_views_and_keys(self):
        self.locale = "en"
        try:
            self.english_walk()
        except Exception:
            self.failure_picture("en")
            raise

    def english_walk(self):
        t = EN
        self.app.invoke("lock_database")
        self.unlocked_in(t)
        self.resize(*SIZES[0])
        month_date = self.busy_day.isoformat()
        self.s.execute(f"location.hash = '#/agenda?view=week&date={month_date}';")
        self.wait_view("week", month_date)
        self.wait_text(t["today"])
        title = self.s.execute("return document.querySelector('[data-testid=\"agenda-title\"]').textContent;")
        self.assertIn(self.busy_day.strftime("%B"), title)
        self.key(t["keys"]["day"])
        self.wait_view("day", month_date)
        self.shot("day")
        self.key(t["keys"]["month"])
        self.wait_view("month", month_date)
        self.s.wait_for(lambda: self.s.execute(MONTH_COUNT_JS) == BUSY + 1, 30, what="the month with the booked session")
        self.shot("month")
        self.key(t["keys"]["week"])
        self.wait_view("week", month_date)
        self.shot("week")

        # How long a period switch takes to draw: the next week of the busy month (weekends hidden
        # since the French walk), back to the busy week from the cache, then the month from the one before.
        def drawn_in_week(day):
            monday = day - datetime.timedelta(days=day.weekday())
            listed = self.app.invoke("list_sessions_in_range", {"from": monday.isoformat(), "to": (monday + datetime.timedelta(days=4)).isoformat()})
            return len(listed.value)

        def drawn_in_month(first):
            start = first - datetime.timedelta(days=first.weekday())
            last = (first.replace(day=28) + datetime.timedelta(days=4)).replace(day=1) - datetime.timedelta(days=1)
            end = last + datetime.timedelta(days=6 - last.weekday())
            per_day = {}
            for s in self.app.invoke("list_sessions_in_range", {"from": start.isoformat(), "to": end.isoformat()}).value:
                per_day[s["date_start"][:10]] = per_day.get(s["date_start"][:10], 0) + 1
            return sum(min(3, n) for n in per_day.values())

        block, cell = '[data-testid="agenda-session"]', '[data-testid="agenda-month-session"]'
        next_week = self.busy_day + datetime.timedelta(days=7)
        before = (self.month - datetime.timedelta(days=1)).replace(day=1)
        figures = [("next week", self.s.execute_async(SWITCH_JS, "ArrowRight", next_week.isoformat(), drawn_in_week(next_week), block)),
                   ("week back", self.s.execute_async(SWITCH_JS, "ArrowLeft", month_date, drawn_in_week(self.busy_day), block))]
        self.key(t["keys"]["month"])
        self.wait_view("month", month_date)
        self.key("\ue012")
        self.wait_view("month", before.isoformat())
        figures.append(("busy month", self.s.execute_async(SWITCH_JS, "ArrowRight", self.month.isoformat(), drawn_in_month(self.month), cell)))
        print("\nagenda switch figures (ms): " + ", ".join(f"{name} {ms:.0f}" for name, ms in figures))
        self.assertTrue(all(ms >= 0 for _, ms in figures), figures)
