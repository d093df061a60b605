#!/usr/bin/python3
"""Common actions on screen, from the click to the result drawn, against the action's own commands.

The real executable runs under WebKitWebDriver (`--automation`) on a seeded vault. Each action is
prepared through the interface (the form filled, the row shown), then timed inside the page: from
the click (or the drop-down's change) to the frame where its result is in the page, plus two
frames, so that it is on screen. The commands the page sends meanwhile are recorded at the bridge's
channel. The floor replays those commands alone, from the page, through the same bridge, with the
same arguments (another slot, session or patient where the action writes, so that the replay does
the same work again), each sent once the calls it followed in the action have answered, plus two
frames. What is left between the two is the interface's own work.

Run by `scripts/bench bench_screen_actions` (Release build, Xvfb, a throw-away HOME); figures are
ratios, median and range over the runs, with the load average.
"""

import argparse
import datetime
import json
import os
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import harness  # noqa: E402
import test_sessions  # noqa: E402
from ui_actions import ELEMENT_KEY, UiActions  # noqa: E402

PASSWORD = "Correct-Horse-Battery-42"
TOURS = ("global", "sessions", "patient", "activity")
BLANK_PATIENT = dict.fromkeys(("civility", "preferred_first_name", "default_tariff_id", "email", "phone", "sex", "birth_date",
                               "address_number", "address_type", "address_street", "address_postal_code", "address_city",
                               "address_complement", "notes", "expected_currency"))
# The first names of the seeded patients; every patient's last name is unique.
FIRST_NAMES = ("Camille", "Louise", "Hugo", "Jade", "Nathan", "Inès", "Lucas", "Chloé", "Théo", "Manon")
# Kept for the saves: a forms' patient whose name the drop-down finds from four letters.
MAIN_FIRST, MAIN_LAST = "Odile", "Varenne"
# The background of the vault: patients with a year of sessions each.
BACKGROUND_PATIENTS, BACKGROUND_SESSIONS = 40, 25
HISTORY_SESSIONS = 20  # of each patient whose page is opened
# Replays of each floor per run, each on targets of its own where the action writes: the floor of
# the run is their median, so that one slow flush of a loaded disk does not make it.
FLOOR_REPEATS = 3

# Wraps the bridge's channel once per page: every message sent while `on` is noted with when it
# left and when its answer came (relative to the page's clock), and the answer itself for the
# commands named in `keep`.
RECORDER_JS = """
if (window.__tvRecorder) return true;
const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tolvarek;
if (!channel) return false;
const proto = Object.getPrototypeOf(channel);
const post = proto.postMessage;
const rec = { on: false, calls: [], keep: [] };
window.__tvRecorder = rec;
proto.postMessage = function (body) {
  const sent = post.call(this, body);
  if (!rec.on) return sent;
  const entry = { body, start: performance.now(), end: null, reply: null };
  rec.calls.push(entry);
  return Promise.resolve(sent).then((text) => {
    entry.end = performance.now();
    try { if (rec.keep.includes(JSON.parse(body).cmd)) entry.reply = JSON.parse(text).value; } catch (e) { /* not ours */ }
    return text;
  });
};
return true;
"""

# Times one action: the event at t0, the condition checked at every frame, then two frames more.
# Answers the milliseconds and the commands that were sent and answered before the result showed.
ACTION_JS = """
const [target, how, value, condition, condArgs, keep] = arguments;
const done = arguments[arguments.length - 1];
const rec = window.__tvRecorder;
const drawn = (args) => { /*CONDITION*/ };
rec.calls = []; rec.keep = keep; rec.on = true;
const t0 = performance.now();
if (how === "click") target.click();
else {
  Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(target, value);
  target.dispatchEvent(new Event("change", { bubbles: true }));
}
let dialogGone = null;
const frames = [];
const check = () => {
  const now = performance.now() - t0;
  frames.push(Math.round(now));
  if (dialogGone === null && !document.querySelector('[role="dialog"]')) dialogGone = Math.round(now);
  let ok = false;
  try { ok = drawn(condArgs); } catch (e) { ok = false; }
  if (ok) {
    requestAnimationFrame(() => requestAnimationFrame(() => {
      const painted = performance.now() - t0;
      rec.on = false;
      const calls = rec.calls.filter((c) => c.end !== null && c.end - t0 <= now)
        .map((c) => ({ body: c.body, start: c.start - t0, end: c.end - t0, reply: c.reply }));
      done({ drawn: now, painted, calls, dialog_gone: dialogGone, frames });
    }));
  } else if (now > 170000) { rec.on = false; done(null); }
  else requestAnimationFrame(check);
};
check();
"""

# The floor: the calls alone through the bridge, each once those it waited for have answered; an
# argument {"$reply": i, "path": [...]} is taken from call i's answer. Then two frames.
REPLAY_JS = """
const [calls] = arguments;
const done = arguments[arguments.length - 1];
const bridge = window.__TOLVAREK__;
const replies = [];
const errors = [];
const resolve = (v) => {
  if (Array.isArray(v)) return v.map(resolve);
  if (v && typeof v === "object") {
    if ("$reply" in v) { let x = replies[v.$reply]; for (const k of v.path) x = x[k]; return x; }
    const out = {};
    for (const [k, x] of Object.entries(v)) out[k] = resolve(x);
    return out;
  }
  return v;
};
const t0 = performance.now();
const running = [];
calls.forEach((c, i) => {
  running[i] = Promise.all(c.after.map((j) => running[j]))
    .then(() => bridge.invoke(c.cmd, c.args === null ? undefined : resolve(c.args)))
    .then((v) => { replies[i] = v; }, (e) => { errors.push([c.cmd, e]); });
});
Promise.all(running).then(() => {
  const answered = performance.now() - t0;
  requestAnimationFrame(() => requestAnimationFrame(() => done({ answered, painted: performance.now() - t0, errors })));
});
"""

# Conditions, checked at every frame (`args` is the action's own).
NO_DIALOG = "return !document.querySelector('[role=\"dialog\"]')"
COND_AGENDA = NO_DIALOG + " && document.querySelectorAll('[data-testid=\"agenda-session\"]').length === args.count;"
COND_LIST = (NO_DIALOG + " && [...document.querySelectorAll('[data-testid=\"session-row\"]')]"
             ".some((r) => r.textContent.includes(args.day) && r.textContent.includes(args.time));")
COND_PATIENT = """
const header = document.querySelector('[data-testid="patient-header"]');
const rows = document.querySelectorAll('[data-testid="patient-history"] tbody tr').length;
return !!header && header.textContent.includes(args.name) && rows === args.rows && !!document.querySelector('[data-testid="patient-summary"]');
"""
COND_BILLING = """
const cards = document.querySelectorAll('[data-testid^="invoice-card-"]').length;
return cards === args.cards && !!document.querySelector('[data-testid="billing-kpis"]') && !document.querySelector('[data-testid="billing-kpis"] .tv-kpi__placeholder');
"""
COND_PAID = """
const row = [...document.querySelectorAll('[data-testid="session-row"]')].find((r) => r.textContent.includes(args.day));
const select = row && [...row.querySelectorAll("select")].find((x) => x.getAttribute("aria-label") === args.label);
return !!select && select.value === "paid" && [...document.querySelectorAll("[data-sonner-toast]")].some((t) => t.textContent.includes(args.toast));
"""
COND_RECAP = """
const recap = document.querySelector('[data-testid="billing-recap"]');
return !!recap && recap.textContent.includes(args.count);
"""
# The list keeps only the latest backups: the notice says the one made is there.
COND_BACKUP = """
return [...document.querySelectorAll("[data-sonner-toast]")].some((t) => t.textContent.includes(args.toast));
"""

# Keys whose values are a session's or a patient's id, wherever they sit in a command's arguments.
SESSION_KEYS = {"sessionId", "session_id", "sessionIds", "session_ids", "ids"}
PATIENT_KEYS = {"patientId", "patient_id"}


def remap(value, sessions, patients, key=None):
    """`value` with the ids of `sessions` and `patients` (dicts old -> new) replaced under their keys.
    A bare `id` is a session's when it is one of `sessions`, a patient's when one of `patients`."""
    if isinstance(value, dict):
        return {k: remap(v, sessions, patients, k) for k, v in value.items()}
    if isinstance(value, list):
        return [remap(v, sessions, patients, key) for v in value]
    if isinstance(value, int) and not isinstance(value, bool):
        if key in SESSION_KEYS or (key == "id" and value in sessions):
            return sessions.get(value, value)
        if key in PATIENT_KEYS or (key == "id" and value in patients):
            return patients.get(value, value)
    return value


def floor_calls(calls, sessions=None, patients=None, slots=None):
    """The recorded calls as the replay takes them: each waits for those answered before it left;
    ids remapped; a session's start moved to `slots[old]`; a drawn invoice saved under the number
    and names its own preparation answers."""
    sessions, patients, slots = sessions or {}, patients or {}, slots or {}
    out = []
    prepared = {}  # session id -> index of the call whose answer holds its render data
    for i, c in enumerate(calls):
        msg = json.loads(c["body"])
        cmd, args = msg["cmd"], msg.get("args")
        after = [j for j, d in enumerate(calls[:i]) if d["end"] <= c["start"]]
        if cmd == "prepare_invoice_data" and isinstance(c.get("reply"), list):
            for k, item in enumerate(c["reply"]):
                prepared[item["session_id"]] = (i, k)
        if cmd == "save_invoice_pdf" and args.get("sessionId") in prepared:
            source, k = prepared[args["sessionId"]]
            args = dict(args)
            for name, field in (("invoiceNumber", "invoice_number"), ("outputDir", "output_dir"), ("baseFilename", "base_filename")):
                args[name] = {"$reply": source, "path": [k, field]}
            if source not in after:
                after.append(source)
        args = remap(args, sessions, patients)
        if cmd == "create_session" and slots:
            args = json.loads(json.dumps(args))
            args["input"]["date_start"] = slots[args["input"]["date_start"]]
        out.append({"cmd": cmd, "args": args, "after": after})
    return out


def stored(dt):
    return dt.strftime("%Y-%m-%dT%Hh%M")


class Bench(UiActions):
    FIND_JS = test_sessions._FIND_JS

    def __init__(self, exe, runs, artifacts, background=BACKGROUND_PATIENTS, timeline=False):
        self.runs = runs
        self.timeline = timeline
        self.background = background
        self.app = harness.App(exe, artifacts)
        self.s = self.app.session
        self.s.set_timeouts(script_ms=180_000)
        self.booked = set()
        self.timeline_run = False
        self.taken = set()  # whole-hour starts already booked
        self.figures = {}  # action -> list of (ui ms, floor ms, load)
        self.calls_seen = {}

    # The unittest-style checks UiActions uses.
    def assertEqual(self, a, b, msg=None):
        if a != b:
            raise AssertionError(f"{msg or ''}: {a!r} != {b!r}")

    def ok(self, command, args=None):
        reply = self.app.invoke(command, args or {})
        if not reply.ok:
            raise AssertionError(f"{command}: {reply.error!r}")
        return reply.value

    # -- the vault -------------------------------------------------------------------------------

    def patient(self, first, last):
        return self.ok("create_patient", {"input": {**BLANK_PATIENT, "first_name": first, "last_name": last, "mutuelle_sessions": 0}})["id"]

    def book(self, patient_id, start, status="completed"):
        """A session at `start`, or at the next free hour of the practice (sessions never overlap)."""
        while start in self.taken:
            start += datetime.timedelta(hours=1)
            if start.hour >= 20:
                start = start.replace(hour=8) + datetime.timedelta(days=1)
        self.taken.add(start)
        first = patient_id not in self.booked
        self.booked.add(patient_id)
        return self.ok("create_session", {"input": {
            "patient_id": patient_id, "date_start": stored(start), "duration_min": 45, "modality": "in_person",
            "motive": "new_patient" if first else "follow_up", "status": status, "payment_status": "unpaid", "tariff_id": self.tariff_id,
            "payment_method": None}})["id"]

    def seed(self):
        self.ok("save_master_password", {"password": PASSWORD})
        self.ok("unlock_database", {"password": PASSWORD})
        self.ok("mark_onboarding_complete", {})
        self.tariff_id = self.ok("create_tariff", {"input": {
            "label": "Séance individuelle", "invoice_label": None, "amount": 60, "amount_minor": 6000, "currency": "EUR",
            "is_active": True, "is_cancellation": False, "is_default": True}})["id"]
        settings = self.ok("get_invoice_settings")
        settings.pop("smtp_password_set", None)
        settings.update(invoice_prefix="FA", display_name="Léa Fontaine", professional_title="Psychologue clinicienne",
                        structure_name="Cabinet des Tilleuls", open_invoice_after_generate=False, use_libreoffice=False)
        self.ok("update_invoice_settings", {"settings": settings})
        self.ok("save_practitioner_identity", {"identity": {
            "siren": "73282932000074", "rpps": "10001234567", "adeli": "759312345",
            "cabinet": {"id": None, "label": None, "address_line1": "12 rue des Lilas", "address_line2": None,
                        "postcode": "75011", "city": "Paris", "country": "France"}}})
        today = datetime.date.today()
        year_ago = datetime.datetime.combine(today - datetime.timedelta(days=365), datetime.time(9))
        # The background: a year of weekly sessions per patient, a few hours apart.
        for p in range(self.background):
            pid = self.patient(FIRST_NAMES[p % len(FIRST_NAMES)], f"Fond{p:03d}")
            for k in range(BACKGROUND_SESSIONS):
                self.book(pid, year_ago + datetime.timedelta(days=7 * k + p % 5, hours=p % 8))
        self.main_id = self.patient(MAIN_FIRST, MAIN_LAST)
        self.book(self.main_id, year_ago)
        n = self.runs + 1  # the first run warms the page up and is not counted
        # Each run: a patient to open (with its history), sessions whose payment is marked, a patient
        # with one session to bill and one with ten; the floor gets the same again of its own.
        self.opened, self.paid, self.one, self.ten = [], [], [], []
        hist_start = datetime.datetime.combine(today - datetime.timedelta(days=200), datetime.time(10))
        for r in range(n):
            pid = self.patient("Romane", f"Ouverte{r:02d}")
            for k in range(HISTORY_SESSIONS):
                self.book(pid, hist_start + datetime.timedelta(days=7 * k, hours=r % 6))
            self.opened.append(pid)
        # A patient of its own per run, so that its two sessions are the list's only rows.
        pay_start = datetime.datetime.combine(today - datetime.timedelta(days=90), datetime.time(19))
        for r in range(n):
            pid = self.patient("Gaspard", f"Payeur{r:02d}")
            day = pay_start + datetime.timedelta(days=(FLOOR_REPEATS + 1) * r)
            ui = self.book(pid, day)
            floors = [self.book(pid, day + datetime.timedelta(days=k + 1)) for k in range(FLOOR_REPEATS)]
            self.paid.append((ui, floors, day.strftime("%d/%m/%Y")))
        bill_start = datetime.datetime.combine(today - datetime.timedelta(days=60), datetime.time(11))
        for r in range(n):
            # The action's patient first, then the floors' own.
            sides = ["Une"] + [f"Unef{k}" for k in range(FLOOR_REPEATS)]
            self.one.append([(pid, [self.book(pid, bill_start + datetime.timedelta(days=r))])
                             for pid in (self.patient("Basile", f"{side}{r:02d}") for side in sides)])
            sides = ["Dix"] + [f"Dixf{k}" for k in range(FLOOR_REPEATS)]
            self.ten.append([(pid, [self.book(pid, bill_start + datetime.timedelta(days=k, hours=r % 6)) for k in range(10)])
                             for pid in (self.patient("Clément", f"{side}{r:02d}") for side in sides)])
        self.ok("lock_database")

    # -- the page --------------------------------------------------------------------------------

    def unlock(self):
        tours = "".join(f"localStorage.setItem('tolvarek:tour:{n}:done', '1');" for n in TOURS)
        self.s.execute(f"window.__tvOldPage = true; {tours} localStorage.setItem('tolvarek.telemetry.consent', 'denied');"
                       "localStorage.setItem('tolvarek.locale', 'en'); location.reload();")
        self.s.wait_for(lambda: self.s.execute("const s = document.getElementById('status'); return !window.__tvOldPage && !!s && s.dataset.state === 'ready';"),
                        60, what="the page ready")
        self.s.set_window_size(1440, 900)
        field = self.s.wait_for(lambda: self.s.execute("return document.querySelector('[data-testid=\"lock-unlock\"] input[type=password]');"), 60,
                                what="the unlock form")
        self.s.send_keys(next(iter(field.values())), PASSWORD)
        self.s.click(self.s.find('[data-testid="lock-unlock"] button[type="submit"]'))
        self.wait_unlocked(60)
        if not self.s.execute(RECORDER_JS):
            raise AssertionError("the page has no bridge channel to record")

    def route(self, path):
        self.s.execute(f"location.hash = {json.dumps('#' + path)};")

    def css(self, selector, timeout_s=30):
        found = self.s.wait_for(lambda: self.s.execute(
            "const el = document.querySelector(arguments[0]); if (el) el.scrollIntoView({ block: 'center' }); return el;", selector),
            timeout_s, what=selector)
        return found

    def count(self, selector):
        return self.s.execute("return document.querySelectorAll(arguments[0]).length;", selector)

    def quiet(self):
        """No toast on screen and a moment for the page's and the backend's after-work."""
        self.s.wait_for(lambda: not self.count("[data-sonner-toast]"), 30, what="the toasts gone")
        time.sleep(0.4)

    def timed(self, name, run, element, condition, cond_args, how="click", value=None, keep=()):
        self.quiet()
        # The page refuses code made from text: the condition goes into the script itself.
        script = ACTION_JS.replace("/*CONDITION*/", condition)
        result = self.s.execute_async(script, element, how, value, None, cond_args, list(keep))
        if result is None:
            raise AssertionError(f"{name}: the result was never drawn")
        if run == 0:
            self.calls_seen[name] = [json.loads(c["body"])["cmd"] for c in result["calls"]]
        self.timeline_run = run == 1
        if self.timeline and run == 1:
            print(f"  {name}: drawn at {result['drawn']:.0f} ms, painted {result['painted']:.0f} ms; "
                  f"dialog gone at {result['dialog_gone']}; frames at {result['frames']}; calls: " + ", ".join(
                      f"{json.loads(c['body'])['cmd']} {c['start']:.0f}-{c['end']:.0f}" for c in result["calls"]), flush=True)
        return result

    def floor(self, name, calls):
        self.quiet()
        result = self.s.execute_async(REPLAY_JS, calls)
        if result["errors"]:
            raise AssertionError(f"{name}: the floor's calls failed: {result['errors']!r}")
        if self.timeline and self.timeline_run:
            print(f"    floor: answered at {result['answered']:.0f} ms, painted {result['painted']:.0f} ms", flush=True)
        return result["painted"]

    def floors(self, name, replays, pause_s=0.0):
        """The median of the replays' floors."""
        out = []
        for calls in replays:
            if pause_s:
                time.sleep(pause_s)
            out.append(self.floor(name, calls))
        return statistics.median(out)

    def note(self, name, run, ui, floor_ms):
        if run > 0:
            self.figures.setdefault(name, []).append((ui, floor_ms, os.getloadavg()[0]))
        print(f"  run {run}{' (warm-up)' if run == 0 else ''} {name}: {ui:.0f} ms / floor {floor_ms:.0f} ms", flush=True)

    # -- the actions -----------------------------------------------------------------------------

    def pick_main_patient(self):
        self.type("Patient *", MAIN_LAST[:4].lower())
        self.s.click(self.element("option", f"{MAIN_FIRST} {MAIN_LAST.upper()}"))

    def save_from_agenda(self, run):
        day = datetime.date.today() + datetime.timedelta(days=60 + run)
        self.route(f"/agenda?view=day&date={day.isoformat()}")
        self.s.wait_for(lambda: self.s.execute("const p = document.querySelector('[data-testid=\"page-agenda\"]'); return !!p && p.dataset.date === arguments[0] && p.dataset.view === 'day';", day.isoformat()),
                        30, what="the agenda's day")
        before = self.count('[data-testid="agenda-session"]')
        slot = self.css(f'[data-testid="agenda-slot"][data-start="{day.isoformat()}T10:00"]')
        self.s.click(next(iter(slot.values())))
        self.s.wait_for(lambda: self.s.execute("return !!document.querySelector('[role=\"dialog\"]');"), 30, what="the session form")
        self.pick_main_patient()
        save = self.element("dialogbutton", "Save")
        r = self.timed("save a session from the agenda", run, {ELEMENT_KEY: save}, COND_AGENDA, {"count": before + 1})
        # The floor books the same day at another hour.
        ui_start = next(json.loads(c["body"])["args"]["input"]["date_start"] for c in r["calls"] if json.loads(c["body"])["cmd"] == "create_session")
        self.note("save a session from the agenda", run, r["painted"], self.floors("agenda", [
            floor_calls(r["calls"], slots={ui_start: ui_start[:11] + f"{13 + k}h30"}) for k in range(FLOOR_REPEATS)]))

    def save_from_list(self, run):
        when = datetime.datetime.combine(datetime.date.today() + datetime.timedelta(days=90 + run), datetime.time(9))
        self.route("/sessions")
        self.click("Add session", timeout_s=30)
        self.pick_main_patient()
        self.type("Date and time *", when.strftime("%d/%m/%Y %H:%M"))
        save = self.element("dialogbutton", "Save")
        r = self.timed("save a session from the list", run, {ELEMENT_KEY: save}, COND_LIST,
                       {"day": when.strftime("%d/%m/%Y"), "time": when.strftime("%H:%M")})
        ui_start = stored(when)
        self.note("save a session from the list", run, r["painted"], self.floors("list", [
            floor_calls(r["calls"], slots={ui_start: stored(when + datetime.timedelta(hours=2 + k))}) for k in range(FLOOR_REPEATS)]))

    def open_patient_and_billing(self, run):
        pid = self.opened[run]
        name = f"Romane OUVERTE{run:02d}"
        self.route("/patients")
        self.type("Search by first or last name", f"ouverte{run:02d}", kind="aria")
        self.s.wait_for(lambda: self.count('[data-testid="patient-row"]') == 1, 30, what="the patient's row")
        link = self.s.wait_for(lambda: self.s.execute(
            "const row = document.querySelector('[data-testid=\"patient-row\"]'); return row && [...row.querySelectorAll('a')].find((a) => a.textContent.trim() === arguments[0]) || null;", name),
            30, what="the patient's link")
        r = self.timed("open a patient page", run, link, COND_PATIENT, {"name": "OUVERTE", "rows": HISTORY_SESSIONS})
        self.note("open a patient page", run, r["painted"], self.floors("patient page", [floor_calls(r["calls"])] * FLOOR_REPEATS))
        tab = self.s.wait_for(lambda: self.s.execute("return [...document.querySelectorAll('[role=\"tab\"]')].find((b) => b.textContent.trim() === 'Billing') || null;"),
                              30, what="the billing tab")
        r = self.timed("open its billing tab", run, tab, COND_BILLING, {"cards": HISTORY_SESSIONS})
        self.note("open its billing tab", run, r["painted"], self.floors("billing tab", [floor_calls(r["calls"])] * FLOOR_REPEATS))
        del pid

    def mark_payment(self, run):
        ui_id, floor_ids, day = self.paid[run]
        self.route("/sessions")
        self.type("Search by first or last name", f"payeur{run:02d}", kind="aria")
        self.s.wait_for(lambda: self.count('[data-testid="session-row"]') == 1 + FLOOR_REPEATS, 30, what="the patient's rows")
        try:
            select = self.s.wait_for(lambda: self.s.execute(test_sessions.ROW_VALUE_JS.replace("return select ? select.value : null;", "return select && !select.disabled ? select : null;"), day, "Payment"),
                                     30, what="the row's payment")
        except AssertionError as e:
            rows = self.s.execute("return [...document.querySelectorAll('[data-testid=\"session-row\"]')].map((r) => r.textContent.slice(0, 80));")
            raise AssertionError(f"{e}; looking for {day} in {rows!r}") from None
        r = self.timed("mark a payment", run, select, COND_PAID, {"day": day, "label": "Payment", "toast": "marked paid"}, how="select", value="paid")
        self.note("mark a payment", run, r["painted"],
                  self.floors("payment", [floor_calls(r["calls"], sessions={ui_id: f}) for f in floor_ids]))

    def bill(self, run, label, pair, last_name):
        (ui_patient, ui_sessions), floor_sides = pair[0], pair[1:]
        self.route(f"/patients/{ui_patient}")
        self.css('[data-testid="patient-page"]')
        tab = self.s.wait_for(lambda: self.s.execute("return [...document.querySelectorAll('[role=\"tab\"]')].find((b) => b.textContent.trim() === 'Billing') || null;"),
                              30, what="the billing tab")
        self.s.click(next(iter(tab.values())))
        self.s.wait_for(lambda: self.count('[data-testid^="invoice-card-"]') == len(ui_sessions), 30, what="the invoice cards")
        self.click("Bill all pending sessions", timeout_s=30)
        confirm = self.css('[data-testid="billing-confirm"]')
        r = self.timed(label, run, confirm, COND_RECAP, {"count": str(len(ui_sessions))}, keep=("prepare_invoice_data",))
        self.note(label, run, r["painted"], self.floors(label, [
            floor_calls(r["calls"], sessions=dict(zip(ui_sessions, floor_sessions)), patients={ui_patient: floor_patient})
            for floor_patient, floor_sessions in floor_sides]))
        self.s.click(self.s.find('[role="dialog"] .tv-modal__close'))
        self.s.wait_for(lambda: not self.count('[role="dialog"]'), 30, what="the recap closed")
        del last_name

    def export_backup(self, run):
        self.route("/settings?tab=backup")
        button = self.css('[data-testid="backup-export"]')
        self.s.wait_for(lambda: self.s.execute("return !document.querySelector('[data-testid=\"backup-export\"]').disabled;"), 60, what="export enabled")
        r = self.timed("export a backup to a folder", run, button, COND_BACKUP, {"toast": "Backup saved"})
        # A backup's name holds its second: each export waits for the next one.
        self.note("export a backup to a folder", run, r["painted"],
                  self.floors("backup", [floor_calls(r["calls"])] * FLOOR_REPEATS, pause_s=1.1))
        time.sleep(1.1)

    def run(self):
        print(f"seeding: {self.background} patients x {BACKGROUND_SESSIONS} sessions and the runs' own", flush=True)
        self.seed()
        self.unlock()
        # The unlock's own work (the search index over the seeded rows, the caches) is let finish.
        time.sleep(10)
        for run in range(self.runs + 1):
            self.save_from_agenda(run)
            self.save_from_list(run)
            self.open_patient_and_billing(run)
            self.mark_payment(run)
            self.bill(run, "generate one drawn invoice", self.one[run], "Une")
            self.bill(run, "generate ten drawn invoices", self.ten[run], "Dix")
            self.export_backup(run)

    def report(self):
        print("\ncommands of each action (first run):")
        for name, cmds in self.calls_seen.items():
            counts = {}
            for c in cmds:
                counts[c] = counts.get(c, 0) + 1
            print(f"  {name}: " + ", ".join(f"{c} x{n}" if n > 1 else c for c, n in counts.items()))
        print(f"\n{'action':36} {'ratio':>6} {'range':>13} {'ui ms':>8} {'floor ms':>9} {'goal':>5}  load")
        for name, rows in self.figures.items():
            ratios = [u / f for u, f, _ in rows]
            med = statistics.median(ratios)
            loads = [x for _, _, x in rows]
            print(f"{name:36} {med:6.2f} {min(ratios):6.2f}-{max(ratios):<6.2f} {statistics.median(u for u, _, _ in rows):8.0f} "
                  f"{statistics.median(f for _, f, _ in rows):9.0f} {'met' if med <= 1.5 else 'no':>5}  {min(loads):.1f}-{max(loads):.1f}")
        one, ten = self.figures.get("generate one drawn invoice"), self.figures.get("generate ten drawn invoices")
        if one and ten:
            per_run = [t[0] / o[0] for o, t in zip(one, ten)]
            med = statistics.median(per_run)
            print(f"{'ten drawn invoices / one':36} {med:6.2f} {min(per_run):6.2f}-{max(per_run):<6.2f} "
                  f"{'':8} {'':9} {'met' if med <= 4 else 'no':>5}  (goal 4)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0], formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog="Run it through scripts/bench bench_screen_actions, which builds the Release tree and gives it a display, "
                                            "a session bus and a throw-away HOME.")
    parser.add_argument("--exe", default=os.environ.get("TOLVAREK_EXE"), help="the application (default: $TOLVAREK_EXE)")
    parser.add_argument("--runs", type=int, default=int(os.environ.get("TOLVAREK_BENCH_RUNS", "5")),
                        help="counted runs of every action, after one warm-up run (default 5, or $TOLVAREK_BENCH_RUNS)")
    parser.add_argument("--background", type=int, default=BACKGROUND_PATIENTS,
                        help=f"patients of the vault's background, {BACKGROUND_SESSIONS} sessions each (default {BACKGROUND_PATIENTS})")
    parser.add_argument("--timeline", action="store_true",
                        help="print, for the first counted run, when each command left and answered and when the result was drawn")
    opts = parser.parse_args()
    if not opts.exe or not os.access(opts.exe, os.X_OK):
        parser.error(f"no application at {opts.exe!r} (--exe)")
    if opts.runs < 3:
        parser.error("at least three runs")
    work = tempfile.mkdtemp(prefix="screen-actions-", dir=os.environ.get("TMPDIR"))
    # The export's folder picker answers this folder at once under automation.
    os.environ["TOLVAREK_AUTOMATION_PICK_FOLDER"] = os.path.join(work, "exports")
    os.makedirs(os.environ["TOLVAREK_AUTOMATION_PICK_FOLDER"])
    bench = Bench(os.path.abspath(opts.exe), opts.runs, work, opts.background, opts.timeline)
    try:
        bench.run()
    finally:
        bench.report()
        bench.app.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
