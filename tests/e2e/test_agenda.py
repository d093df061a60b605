"""The agenda through the real window, in French then in English, at 1440 x 900 and 1024 x 700: in each
language a month of 150 sessions drawn whole, a day opened from the month, a session booked by clicking a
free slot, moved by dragging (a drop onto another session is refused with the form's overlap text and the
block goes back), resized from its lower edge, three sessions marked paid from the bulk bar, the display
preferences of the general settings followed at once by the grid, and the keyboard's period and view keys.
Each view is kept as a picture among the run's screenshots. Last, the time a period or view switch takes to
a drawn grid, over a week of 60 sessions and a month of 250, is printed.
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
      "refused": "La séance reste à sa place.",
      "overlap": "Ce créneau chevauche une autre séance. Réduisez la durée ou choisissez un autre horaire.",
      "start": "Début de journée (heure)", "end": "Fin de journée (heure)",
      "end_error": "La fin de journée doit venir après son début.", "weekends": "Afficher le samedi et le dimanche",
      "prefs_save": "Enregistrer l'affichage", "payment": "Paiement", "keys": {"day": "j", "week": "s", "month": "m"},
      "months": ("Janvier", "Février", "Mars", "Avril", "Mai", "Juin", "Juillet", "Août", "Septembre", "Octobre", "Novembre", "Décembre")}
EN = {"locale": "en", "password": "Master password", "unlock": "Unlock", "date": "Date and time *", "patient": "Patient *",
      "save": "Save", "week": "Week", "today": "Today", "moved": "Session moved.", "resized": "Session length changed.",
      "refused": "The session stays where it was.",
      "overlap": "This time slot overlaps with another session. Reduce the duration or choose a different time.",
      "start": "Day starts at (hour)", "end": "Day ends at (hour)",
      "end_error": "The day must end after it starts.", "weekends": "Show Saturday and Sunday",
      "prefs_save": "Save display", "payment": "Payment", "keys": {"day": "d", "week": "w", "month": "m"},
      "months": ("January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December")}
FIRST, LAST = "Odile", "Varenne"
TOAST = "[data-sonner-toast]"
BUSY = 150
HOURS = (8, 9, 10, 11, 13, 14, 15, 16)
# The month after the busy one, for the switch times: 250 sessions, 60 of them in the week of its 10th.
FULL_MONTH, FULL_WEEK = 250, (9, 9, 9, 9, 8, 8, 8)
FULL_HOURS = tuple(range(8, 19))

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
# Milliseconds from a period key to the grid drawn with the new period's sessions: when the page first
# shows the new date, when it holds as many blocks as the bridge has for it, and two frames later (drawn
# on screen). Printed, not judged.
SWITCH_JS = """
const [key, date, count, selector] = [arguments[0], arguments[1], arguments[2], arguments[3]];
const done = arguments[arguments.length - 1];
const t0 = performance.now();
let shown = null;
window.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
const check = () => {
  const p = document.querySelector('[data-testid="page-agenda"]');
  const now = performance.now() - t0;
  if (p && p.dataset.date === date && shown === null) shown = now;
  if (shown !== null && document.querySelectorAll(selector).length === count) {
    requestAnimationFrame(() => requestAnimationFrame(() => done({ shown, drawn: now, painted: performance.now() - t0 })));
  } else if (now > 20000) done(null);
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


def month_days(first):
    return [first + datetime.timedelta(days=i) for i in range(31) if (first + datetime.timedelta(days=i)).month == first.month]


def full_month_starts(first):
    """FULL_MONTH starts in the month of `first`: FULL_WEEK's counts in the week of its 10th, the rest spread over its other days."""
    tenth = first.replace(day=10)
    monday = tenth - datetime.timedelta(days=tenth.weekday())
    week = [monday + datetime.timedelta(days=i) for i in range(7)]
    others = [d for d in month_days(first) if d not in week]
    left = FULL_MONTH - sum(FULL_WEEK)
    counts = dict(zip(week, FULL_WEEK))
    counts.update({d: left // len(others) + (1 if i < left % len(others) else 0) for i, d in enumerate(others)})
    assert max(counts.values()) <= len(FULL_HOURS) and sum(counts.values()) == FULL_MONTH
    return [datetime.datetime.combine(d, datetime.time(h)) for d, n in sorted(counts.items()) for h in FULL_HOURS[:n]]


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
        # Each language's walk has a busy day of its own, a week apart.
        cls.busy_days = {"fr": first.replace(day=10), "en": first.replace(day=17)}
        # Each busy day holds a 16:00 session, the one a dragged block is dropped onto.
        starts = [datetime.datetime.combine(day, datetime.time(16)) for day in cls.busy_days.values()]
        starts += [datetime.datetime.combine(day, datetime.time(hour)) for hour in HOURS for day in month_days(first)]
        for i, start in enumerate(list(dict.fromkeys(starts))[:BUSY]):
            cls.book(stored(start), motive="new_patient" if i == 0 else "follow_up")
        cls.full_month = (first + datetime.timedelta(days=31)).replace(day=1)
        cls.full_day = cls.full_month.replace(day=10)
        for start in full_month_starts(cls.full_month):
            cls.book(stored(start))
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

    def shot(self, name, top='[data-testid="page-agenda"]', shown=None):
        """Every class styled, and a picture at each window size, the larger last so the walk goes on there;
        `shown` names an element to bring into view inside the grid."""
        for width, height in reversed(SIZES):
            self.resize(width, height)
            self.s.execute("document.querySelector(arguments[0]).scrollIntoView({ block: 'start' });", top)
            if shown:
                self.s.execute("document.querySelector(arguments[0]).scrollIntoView({ block: 'nearest' });", shown)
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

    def failure_picture(self, name):
        artifacts = os.environ.get("TOLVAREK_E2E_ARTIFACTS")
        if artifacts:
            subprocess.run(["import", "-window", "root", os.path.join(artifacts, f"agenda_failure_{name}.png")], capture_output=True, check=False)

    # -- the walks ---------------------------------------------------------------------------------

    def test_1_french_walk(self):
        self.run_walk(FR, month_count=BUSY, prefs_first=False)

    def test_2_english_walk(self):
        # The French walk left a day of 9 to 18 without weekends: the English one opens it wide again
        # first, so that its 18:00 move stays inside the grid.
        self.run_walk(EN, month_count=BUSY + 1, prefs_first=True)

    def test_3_switch_times(self):
        self.locale = "en"
        try:
            self.switch_times()
        except Exception:
            self.failure_picture("switch")
            raise

    def run_walk(self, t, month_count, prefs_first):
        self.locale = t["locale"]
        try:
            self.walk(t, month_count, prefs_first)
        except Exception:
            self.failure_picture(t["locale"])
            raise

    def walk(self, t, month_count, prefs_first):
        self.app.invoke("lock_database")
        self.unlocked_in(t)
        self.resize(*SIZES[0])
        day = self.busy_days[t["locale"]]
        day_date = day.isoformat()
        if prefs_first:
            self.display_preferences(t, start="8", end="20", columns=7)

        # The busy month: every one of its sessions is counted, three drawn per day at most.
        self.s.execute(f"location.hash = '#/agenda?view=month&date={day_date}';")
        self.wait_view("month", day_date)
        self.s.wait_for(lambda: self.s.execute(MONTH_COUNT_JS) == month_count, 30, what=f"{month_count} sessions in the month")
        first_cell = self.s.execute("return document.querySelector('[data-testid=\"agenda-month-day\"]:not([data-outside])').dataset.day;")
        self.assertEqual(first_cell, self.month.isoformat())
        column = self.s.execute("return [...document.querySelectorAll('[data-testid=\"agenda-month-day\"]')].findIndex((d) => !d.dataset.outside);")
        self.assertEqual(column, self.month.weekday(), "the first of the month under its weekday")
        most = self.s.execute("return Math.max(...[...document.querySelectorAll('[data-testid=\"agenda-month-day\"]')].map((d) => d.querySelectorAll('[data-testid=\"agenda-month-session\"]').length));")
        self.assertEqual(most, 3)
        title = self.s.execute("return document.querySelector('[data-testid=\"agenda-title\"]').textContent;")
        self.assertEqual(title, f"{t['months'][self.month.month - 1]} {self.month.year}")
        self.shot("month")

        # A day of the month opens in the day view, with all its sessions.
        # On the day's number: the middle of a busy day is one of its sessions.
        self.s.click(self.css(f'[data-testid="agenda-month-day"][data-day="{day_date}"] .tv-agenda-month__label'))
        self.wait_view("day", day_date)
        expected = len(self.sessions_on(day_date))
        self.s.wait_for(lambda: self.s.execute("return document.querySelectorAll('[data-testid=\"agenda-session\"]').length;") == expected, 20,
                        what="the day's sessions")
        self.assertIn("view=day", self.s.execute("return location.hash;"))

        # Booking by clicking 17:00's slot: the pointer lands in its middle, so the form starts at 17:30.
        self.s.click(self.css(f'[data-testid="agenda-slot"][data-start="{day_date}T17:00"]'))
        self.s.wait_for(lambda: self.s.execute(FORM_START_JS, t["date"]), 20, what="session form")
        self.assertEqual(self.s.execute(FORM_START_JS, t["date"]), f"{day.strftime('%d/%m/%Y')} 17:30")
        self.type(t["patient"], LAST[:4].lower())
        self.s.click(self.element("option", f"{FIRST} {LAST.upper()}"))
        self.click(t["save"], kind="dialogbutton")
        self.s.wait_for(lambda: not self.s.execute("return !!document.querySelector('[role=\"dialog\"]');"), 20, what="dialog closed")
        booked = [s for s in self.sessions_on(day_date) if s["date_start"].endswith("T17h30")]
        self.assertEqual(len(booked), 1)
        self.assertEqual(booked[0]["duration_min"], 45)
        new_id = booked[0]["session_id"]
        self.s.wait_for(lambda: self.s.execute(BLOCK_JS, new_id), 20, what="the booked block")
        self.shot("day")

        # Dragged onto 16:00's session: refused with the form's overlap text, the block goes back.
        before = self.s.execute(BLOCK_JS, new_id)
        block = self.css(f'[data-testid="agenda-session"][data-session-id="{new_id}"]')
        # Each toast is watched for from before its gesture: it stays a few seconds only, and a loaded
        # machine can take longer than that between two looks.
        self.watch(TOAST)
        self.drag(block, -56)
        self.wait_seen(t["overlap"])
        self.assertTrue(any(t["refused"] in shown and t["overlap"] in shown for shown in self.seen()), self.seen())
        self.s.wait_for(lambda: self.s.execute(BLOCK_JS, new_id) == before, 20, what="the block back in place")
        self.assertEqual([s["date_start"] for s in self.sessions_on(day_date) if s["session_id"] == new_id], [f"{day_date}T17h30"])
        self.shot("day_refused", shown=f'[data-testid="agenda-session"][data-session-id="{new_id}"]')

        # Dragged half an hour later: moved, then stretched by a quarter from its lower edge.
        moved = self.css(f'[data-testid="agenda-session"][data-session-id="{new_id}"]')
        self.watch(TOAST)
        self.drag(moved, 28)
        self.wait_seen(t["moved"])
        self.s.wait_for(lambda: [s["date_start"] for s in self.sessions_on(day_date) if s["session_id"] == new_id] == [f"{day_date}T18h00"],
                        20, what="the session at 18:00")
        edge = self.css(f'[data-testid="agenda-session"][data-session-id="{new_id}"] [data-testid="agenda-session-resize"]')
        self.watch(TOAST)
        self.drag(edge, 14)
        self.s.wait_for(lambda: [s["duration_min"] for s in self.sessions_on(day_date) if s["session_id"] == new_id] == [60], 20,
                        what="the session stretched to 60 minutes")
        self.wait_seen(t["resized"])
        self.s.wait_for(lambda: self.s.execute(BLOCK_JS, new_id)["height"] == "56px", 20, what="the block one hour high")

        # The keyboard: the week's initial, the arrows page it, T comes back, M for the month.
        self.key(t["keys"]["week"])
        self.wait_view("week", day_date)
        self.key("\ue014")  # right arrow
        self.wait_view("week", (day + datetime.timedelta(days=7)).isoformat())
        self.key("\ue012")  # left arrow
        self.wait_view("week", day_date)
        # Weekends are shown in both walks here: the French one hides them only at its end.
        self.s.wait_for(lambda: self.s.execute("return document.querySelectorAll('[data-testid=\"agenda-column\"]').length;") == 7, 20,
                        what="seven columns")
        self.shot("week")

        # Three sessions of the busy day picked with Ctrl-click, then marked paid from the bulk bar.
        picked = [s["session_id"] for s in self.sessions_on(day_date)][:3]
        for sid in picked:
            self.ctrl_click(self.css(f'[data-testid="agenda-session"][data-session-id="{sid}"]'))
        self.s.wait_for(lambda: self.s.execute("return document.querySelectorAll('[data-testid=\"agenda-session\"][data-selected]').length;") == 3,
                        20, what="three sessions selected")
        self.assertFalse(self.s.execute("return !!document.querySelector('[role=\"dialog\"]');"), "Ctrl-click opened no form")
        self.shot("week_selected")
        option = self.s.wait_for(lambda: self.s.execute(PAID_OPTION_JS, t["payment"]), 20, what="the bulk bar's payment choice")
        self.s.click(next(iter(option.values())))
        self.s.wait_for(lambda: [s["payment_status"] for s in self.sessions_on(day_date) if s["session_id"] in picked] == ["paid"] * 3, 20,
                        what="three sessions paid")
        self.s.wait_for(lambda: self.s.execute("return document.querySelectorAll('[data-testid=\"agenda-session\"][data-payment=\"paid\"]').length;") == 3,
                        20, what="three blocks drawn paid")
        self.key("t")
        self.wait_view("week", datetime.date.today().isoformat())
        self.shot("week_today")
        self.key(t["keys"]["day"])
        self.wait_view("day", datetime.date.today().isoformat())
        self.key(t["keys"]["month"])
        self.wait_view("month")

        if not prefs_first:
            self.display_preferences(t, start="9", end="18", columns=5)

    def display_preferences(self, t, start, end, columns):
        """The display card: a day that ends before it starts is refused beside the field; a good one,
        with the weekends ticked the other way, is followed by the busy week's grid at once."""
        day_date = self.busy_days[t["locale"]].isoformat()
        self.s.execute("location.hash = '#/settings';")
        self.wait_testid("agenda-display-card")
        self.s.wait_for(lambda: self.s.execute("return !document.querySelector('[data-testid=\"agenda-prefs-save\"]').disabled;"), 20,
                        what="the stored preferences read")
        # The bulk change's toast sits where the card's button is at this window size: a click
        # given while it shows lands on the toast.
        self.s.wait_for(lambda: self.s.execute("return document.querySelectorAll('[data-sonner-toast]').length === 0;"), 30,
                        what="the earlier toasts gone")
        self.type(t["start"], start)
        self.type(t["end"], str(int(start) - 1))
        self.click(t["prefs_save"])
        self.wait_text(t["end_error"])
        self.shot("settings_display", top='[data-testid="agenda-display-card"]')
        self.type(t["end"], end)
        self.tick(t["weekends"])
        self.click(t["prefs_save"])
        self.s.wait_for(lambda: json.loads(self.app.invoke("get_app_setting", {"key": "agenda_display_prefs"}).value or "{}").get("endHour") == int(end),
                        20, what="the preferences stored")
        self.s.execute(f"location.hash = '#/agenda?view=week&date={day_date}';")
        self.wait_view("week", day_date)
        self.s.wait_for(lambda: self.s.execute("return document.querySelectorAll('[data-testid=\"agenda-column\"]').length;") == columns, 20,
                        what=f"{columns} columns")
        hours = self.s.execute("return [...document.querySelectorAll('.tv-agenda-axis__hour')].map((h) => h.textContent);")
        self.assertEqual(hours[0], f"{int(start):02d}:00")
        self.assertEqual(hours[-1], f"{int(end) - 1:02d}:00")
        height = self.s.execute("return document.querySelector('[data-testid=\"agenda-column\"]').offsetHeight;")
        self.assertEqual(height, (int(end) - int(start)) * 56)
        self.shot("week_prefs")

    def switch_times(self):
        """Milliseconds from a key to the grid drawn with its period's sessions, over the full month (250
        sessions) and the week of its 10th (60): printed for the record, not judged here."""
        t = EN
        self.app.invoke("lock_database")
        self.assertTrue(self.app.invoke("unlock_database", {"password": PASSWORD}).ok)
        prefs = {"startHour": 8, "endHour": 20, "showWeekends": True, "externalEventColor": "#EA9D52"}
        self.assertTrue(self.app.invoke("set_app_setting", {"key": "agenda_display_prefs", "value": json.dumps(prefs)}).ok)
        self.app.invoke("lock_database")
        self.unlocked_in(t)
        self.resize(*SIZES[0])
        tenth = self.full_day
        monday = tenth - datetime.timedelta(days=tenth.weekday())

        def in_range(first, last):
            listed = self.app.invoke("list_sessions_in_range", {"from": first.isoformat(), "to": last.isoformat()})
            self.assertTrue(listed.ok, listed.error)
            return listed.value

        def month_cells(first):
            weeks_from = first - datetime.timedelta(days=first.weekday())
            last = month_days(first)[-1]
            per_day = {}
            for s in in_range(weeks_from, last + datetime.timedelta(days=6 - last.weekday())):
                per_day[s["date_start"][:10]] = per_day.get(s["date_start"][:10], 0) + 1
            return sum(min(3, n) for n in per_day.values())

        self.assertEqual(len(in_range(monday, monday + datetime.timedelta(days=6))), sum(FULL_WEEK))
        self.assertEqual(len(in_range(self.full_month, month_days(self.full_month)[-1])), FULL_MONTH)
        block, cell = '[data-testid="agenda-session"]', '[data-testid="agenda-month-session"]'
        week_before = tenth - datetime.timedelta(days=7)
        self.s.execute(f"location.hash = '#/agenda?view=week&date={week_before.isoformat()}';")
        self.wait_view("week", week_before.isoformat())
        week_count = sum(FULL_WEEK)
        steps = [
            ("next week (60)", "ArrowRight", tenth, week_count, block),
            ("its month (250)", t["keys"]["month"], tenth, month_cells(self.full_month), cell),
            ("back to the week (60)", t["keys"]["week"], tenth, week_count, block),
            ("its day", t["keys"]["day"], tenth, len(in_range(tenth, tenth)), block),
            ("back to the month (250)", t["keys"]["month"], tenth, month_cells(self.full_month), cell),
        ]
        figures = []
        for name, key, date, count, selector in steps:
            ms = self.s.execute_async(SWITCH_JS, key, date.isoformat(), count, selector)
            self.assertIsNotNone(ms, f"{name}: {count} blocks never drawn")
            figures.append(f"{name} {ms['painted']:.0f} (date {ms['shown']:.0f}, blocks {ms['drawn']:.0f})")
        print("\nagenda switch figures (ms, on screen): " + ", ".join(figures))
