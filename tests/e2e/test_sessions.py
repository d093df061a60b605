"""Sessions through the real window: booked from the patient page and from the session list, found
by a search, by dates (a 23h30 session on the last day) and by the remaining-quota chip, edited on
the session page and inline, changed in bulk over an all-filtered selection with one session
unticked, billing reset and a session deleted, in French and then in English.

Leaves the shared vault as it found it: locked, French, without this test's patients, sessions or tariff.
"""

import os
import subprocess
import unittest

import harness
import test_patients
import test_screens
import test_vault_security as vs
from ui_actions import FIND_JS, UiActions
from webdriver import WebDriverError

PASSWORD = vs.PASSWORD
FIRST = "Maëlle"
LAST = "Quintard"
# A second patient, without quota, whose last name shares "quint" with the first one's.
OTHER_FIRST = "Bastien"
OTHER_LAST = "Quintane"
TARIFF = "Séance e2e"
# A tariff whose label is longer than its column: the list cuts it and keeps it whole as a tooltip.
LONG_TARIFF = "Séance de thérapie familiale systémique en longue durée e2e"


def counted_updates(t, n, key="updated"):
    """A bulk change's text by the plural rules: French takes 0 and 1 in the singular."""
    one, other = t[key]
    singular = n in (0, 1) if t["locale"] == "fr" else n == 1
    return (one if singular else other).format(n=n)


FR = {
    "locale": "fr", "password": "Mot de passe maître", "unlock": "Déverrouiller", "new_session": "Nouvelle séance",
    "add": "Ajouter une séance", "date": "Date et heure *", "duration": "Durée (min) *", "patient": "Patient *",
    "save": "Enregistrer", "search": "Rechercher par prénom ou nom", "open": "Ouvrir", "saved": "Séance mise à jour.",
    "back": "Retour aux séances", "lock": "Verrouiller l'application", "empty": "Aucune séance ne correspond à vos filtres actuels.",
    "filters": "Afficher les filtres", "quota": "Séances mutuelle restantes", "to_remote": "Passer en À distance",
    "to_in_person": "Passer en En présentiel",
    "modality_changed": "Modalité modifiée.", "payment": "Paiement", "tariff": "Tarif", "modality": "Modalité",
    "all_filtered": "Sélectionner les {n} séances filtrées", "scope": "Portée filtrée : {n}",
    "updated": ("{n} séance mise à jour.", "{n} séances mises à jour."), "reset": "Réinitialiser la facturation",
    "reset_asked": ("{n} séance sélectionnée.", "{n} séances sélectionnées."),
    "was_reset": ("{n} facturation réinitialisée.", "{n} facturations réinitialisées."),
    "more": "Plus d'actions", "delete": "Supprimer", "deleted": "Séance supprimée.",
    "select_page": "Sélectionner cette page", "clear": "Effacer la sélection", "cancel": "Annuler", "hide_filters": "Masquer les filtres",
}
EN = {
    "locale": "en", "password": "Master password", "unlock": "Unlock", "new_session": "New session",
    "add": "Add session", "date": "Date and time *", "duration": "Duration (min) *", "patient": "Patient *",
    "save": "Save", "search": "Search by first or last name", "open": "Open", "saved": "Session updated.",
    "back": "Back to sessions", "lock": "Lock application", "empty": "No sessions match your current filters.",
    "filters": "Show filters", "quota": "Remaining mutuelle sessions", "to_remote": "Switch to Remote",
    "to_in_person": "Switch to In person",
    "modality_changed": "Modality changed.", "payment": "Payment", "tariff": "Tariff", "modality": "Modality",
    "all_filtered": "Select all {n} filtered sessions", "scope": "Filtered scope: {n}",
    "updated": ("{n} session updated.", "{n} sessions updated."), "reset": "Reset billing",
    "reset_asked": ("{n} session selected.", "{n} sessions selected."),
    "was_reset": ("{n} billing record reset.", "{n} billing records reset."),
    "more": "More actions", "delete": "Delete", "deleted": "Session deleted.",
    "select_page": "Select this page", "clear": "Clear selection", "cancel": "Cancel", "hide_filters": "Hide filters",
}
# Each language books its own two slots, far enough ahead to stay future sessions.
SLOTS = {"fr": ("15/06/2031 09:00", "2031-06-15T09h00", "16/06/2031 14:30", "2031-06-16T14h30"),
         "en": ("17/06/2031 09:00", "2031-06-17T09h00", "18/06/2031 14:30", "2031-06-18T14h30")}
# Booked through the bridge: a 23h30 session that the date filter of its own day must keep (the day
# as typed in the filter, dd/mm/yyyy in both languages), and a session of the other patient.
LATE = {"fr": ("2031-06-19T23h30", "19/06/2031"), "en": ("2031-06-20T23h30", "20/06/2031")}
OTHER_SLOT = {"fr": "2031-06-21T10h00", "en": "2031-06-22T10h00"}

# A control of the listed row whose text holds the given day: the first match of a CSS selector.
ROW_CONTROL_JS = """
const [day, css] = arguments;
const row = [...document.querySelectorAll('[data-testid="session-row"]')].find((r) => r.textContent.includes(day));
const el = row && row.querySelector(css);
if (el) el.scrollIntoView({ block: "center" });
return el && !el.disabled ? el : null;
"""
# The value of a row's drop-down, by its accessible name.
ROW_VALUE_JS = """
const [day, label] = arguments;
const row = [...document.querySelectorAll('[data-testid="session-row"]')].find((r) => r.textContent.includes(day));
const select = row && [...row.querySelectorAll("select")].find((x) => x.getAttribute("aria-label") === label);
return select ? select.value : null;
"""
# The option of a drop-down, found by the drop-down's accessible name (inside the bulk bar, or
# in the row of the given day) and the option's value.
OPTION_JS = """
const [scope, label, value] = arguments;
const root = scope === "bar"
  ? document.querySelector('[data-testid="session-bulk-bar"]')
  : [...document.querySelectorAll('[data-testid="session-row"]')].find((r) => r.textContent.includes(scope));
const select = root && [...root.querySelectorAll("select")].find((x) => x.getAttribute("aria-label") === label && !x.disabled);
const option = select && [...select.options].find((o) => o.value === value && !o.disabled);
if (select) select.scrollIntoView({ block: "center" });
return option || null;
"""

# At the window's size: the rows whose date, patient, status, tariff, price and actions cells lie
# wholly inside the viewport, with what the check needs to say why a row is not.
FIT_JS = """
const [vw, vh] = [innerWidth, innerHeight];
const inside = (el) => {
  const r = el.getBoundingClientRect();
  return r.width > 0 && r.top >= 0 && r.bottom <= vh && r.left >= 0 && r.right <= vw;
};
const rows = [...document.querySelectorAll('[data-testid="session-row"]')];
const needed = [1, 2, 3, 6, 7, 8];
const fit = rows.filter((row) => inside(row) && needed.every((i) => row.cells[i] && inside(row.cells[i])));
const table = document.querySelector(".tv-session-list__table .tv-table-wrap");
const heights = (css) => [...document.querySelectorAll(css)].filter((el) => el.getClientRects().length > 0)
  .map((el) => Math.round(el.getBoundingClientRect().height));
const lineOf = (el) => parseFloat(getComputedStyle(el).lineHeight) || parseFloat(getComputedStyle(el).fontSize) * 1.5;
return {
  fit: fit.length,
  rows: rows.length,
  rowHeights: rows.map((r) => Math.round(r.getBoundingClientRect().height)),
  firstTop: rows.length ? Math.round(rows[0].getBoundingClientRect().top) : null,
  tableScroll: table ? [table.scrollWidth, table.clientWidth] : null,
  viewport: [vw, vh],
  bar: !!document.querySelector('[data-testid="session-bulk-bar"]'),
  pillHeights: heights('[data-testid="session-row"] .tv-pill'),
  wrappedNames: [...document.querySelectorAll('[data-testid="session-row"] .tv-cell-person > span')]
    .filter((el) => el.getBoundingClientRect().height > lineOf(el) * 1.5).map((el) => el.textContent),
  tariffs: rows.map((r) => r.querySelector('select[aria-label="' + arguments[0] + '"]')).filter(Boolean).map((s) => {
    const shown = s.parentElement.querySelector(".tv-session-tariff__label");
    return {
      text: s.selectedOptions[0] ? s.selectedOptions[0].textContent : "",
      title: s.title,
      shown: shown ? shown.textContent : null,
      cut: !!shown && shown.scrollWidth > shown.clientWidth && getComputedStyle(shown).textOverflow === "ellipsis",
    };
  }),
};
"""
# The open dialog's widths, and those of every part of it that scrolls.
DIALOG_WIDTH_JS = """
const dialog = document.querySelector('[role="dialog"]');
if (!dialog) return null;
const parts = [dialog, ...dialog.querySelectorAll("*")].filter((el) => el === dialog || /(auto|scroll)/.test(getComputedStyle(el).overflowX));
return parts.map((el) => ({ name: el.className || el.tagName, scroll: el.scrollWidth, client: el.clientWidth }));
"""

# Adds to the shared finder: a drop-down option by its text, a button by its accessible name, and
# the dialog's own submit button.
_FIND_JS = FIND_JS.replace(
    'if (kind === "testid")',
    """if (kind === "option") return [...document.querySelectorAll('[role="option"]')].find((o) => o.textContent.trim() === text && onTop(o)) || null;
if (kind === "aria") return [...document.querySelectorAll("button, input")].find((b) => b.getAttribute("aria-label") === text && onTop(b)) || null;
if (kind === "dialogbutton") {
  const dialog = document.querySelector('[role="dialog"]');
  const b = dialog && [...dialog.querySelectorAll("button")].find((x) => x.textContent.trim() === text);
  return onTop(b) ? b : null;
}
if (kind === "dialogtext") {
  const dialog = document.querySelector('[role="dialog"]');
  return !!dialog && dialog.textContent.includes(text);
}
if (kind === "menuitem") return [...document.querySelectorAll('[role="menuitem"]')].find((m) => m.textContent.trim() === text && onTop(m)) || null;
if (kind === "described") {
  const input = document.querySelector(`input[aria-describedby="${text}"]`);
  return onTop(input) ? input : null;
}
if (kind === "toast") return [...document.querySelectorAll("[data-sonner-toast]")].some((x) => x.textContent.includes(text));
if (kind === "testid")""",
)


class SessionsTest(UiActions, unittest.TestCase):
    marked_onboarding = False
    FIND_JS = _FIND_JS
    open_in = test_patients.PatientsTest.open_in
    unlocked_in = test_patients.PatientsTest.unlocked_in
    hash = test_patients.PatientsTest.hash

    @classmethod
    def setUpClass(cls):
        # A vault of its own, made by the backend: the class may run alone or beside others.
        cls.app = harness.app_with_own_vault("sessions", PASSWORD)
        cls.s = cls.app.session

    @classmethod
    def tearDownClass(cls):
        try:
            cls.app.invoke("unlock_database", {"password": PASSWORD})
            for p in cls.app.invoke("get_all_patients").value or []:
                if (p.get("first_name"), p.get("last_name")) in ((FIRST, LAST.upper()), (OTHER_FIRST, OTHER_LAST.upper())):
                    for s in cls.sessions_of(p["id"]):
                        cls.app.invoke("delete_session", {"id": s["session_id"]})
                    cls.app.invoke("delete_patient", {"id": p["id"]})
            for tariff in cls.app.invoke("list_tariffs").value or []:
                if tariff.get("label") in (TARIFF, LONG_TARIFF):
                    cls.app.invoke("delete_tariff", {"id": tariff["id"]})
            if cls.marked_onboarding:
                cls.app.invoke("reset_onboarding")
        finally:
            cls.app.invoke("lock_database")
            cls.s.execute("localStorage.setItem('tolvarek.locale', 'fr'); location.reload();")
            cls.app.wait_for_status("ready")

    @classmethod
    def sessions_of(cls, patient_id):
        reply = cls.app.invoke("list_sessions", {"query": {"patient_id": patient_id, "page": 1, "page_size": 100}})
        return reply.value["items"] if reply.ok else []

    def ok(self, command, args=None):
        reply = self.app.invoke(command, args)
        self.assertTrue(reply.ok, f"{command}: {reply.error}")
        return reply.value

    def patient(self, first=FIRST, last=LAST, quota=1):
        listed = [p for p in self.app.invoke("get_all_patients").value if (p["first_name"], p["last_name"]) == (first, last.upper())]
        if listed:
            return listed[0]
        blank = dict.fromkeys(("civility", "preferred_first_name", "default_tariff_id", "email", "phone", "sex", "birth_date",
                               "address_number", "address_type", "address_street", "address_postal_code", "address_city",
                               "address_complement", "notes", "expected_currency"))
        reply = self.app.invoke("create_patient", {"input": {**blank, "first_name": first, "last_name": last, "mutuelle_sessions": quota}})
        self.assertTrue(reply.ok, reply.error)
        return reply.value

    def rows(self):
        return self.s.execute("return document.querySelectorAll('[data-testid=\"session-row\"]').length;")

    def row_texts(self):
        return self.s.execute("return [...document.querySelectorAll('[data-testid=\"session-row\"]')].map((r) => r.textContent);")

    def tariff(self):
        listed = [x for x in self.ok("list_tariffs") if x["label"] == TARIFF]
        if listed:
            return listed[0]
        return self.ok("create_tariff", {"input": {"label": TARIFF, "invoice_label": None, "amount": 55, "amount_minor": 5500, "currency": "EUR",
                                                   "is_active": True, "is_cancellation": False, "is_default": False}})

    def book(self, patient_id, start):
        motive = "follow_up" if self.sessions_of(patient_id) else "new_patient"
        return self.ok("create_session", {"input": {"patient_id": patient_id, "date_start": start, "duration_min": 45, "modality": "in_person",
                                                    "motive": motive, "status": "to_do", "payment_status": "unpaid", "tariff_id": None,
                                                    "payment_method": None}})

    def click_js(self, script, *args, what=""):
        for attempt in range(2):
            el = self.s.wait_for(lambda: self.s.execute(script, *args), 20, what=what)
            try:
                self.s.click(next(iter(el.values())))
                return
            except WebDriverError as e:
                # The toasts stacked over the bottom row take its clicks until they go.
                if attempt or "intercepted" not in str(e):
                    raise
                self.s.wait_for(lambda: not self.s.execute("return document.querySelectorAll('[data-sonner-toast]').length;"),
                                20, what="the toasts gone")

    def search(self, t, text):
        # Erased key by key first: a WebDriver clear of a search box the page keeps in its state
        # can be undone by the page's next render, and the new text then lands after the old one.
        self.type(t["search"], "", kind="aria")
        self.type(t["search"], text, kind="aria")

    def in_row(self, day, css):
        self.click_js(ROW_CONTROL_JS, day, css, what=f"{css} of the session of {day}")

    def choose(self, scope, label, value):
        self.click_js(OPTION_JS, scope, label, value, what=f"{value!r} in {label!r} of {scope}")

    def select_all_filtered(self, t, n):
        # The bar comes with a selection: the page's box first, then the choice of every filtered session.
        self.click(t["select_page"], kind="aria")
        self.click(t["all_filtered"].format(n=n))

    def stored(self, patient_id):
        return {s["session_id"]: s for s in self.sessions_of(patient_id)}

    def wait_stored(self, patient_id, check, what):
        self.s.wait_for(lambda: check(self.stored(patient_id)), 20, what=what)

    def wait_toast(self, text):
        self.s.wait_for(lambda: self.find("toast", text), 20, what=f"toast {text!r}")

    def find_change_delete(self, t, patient, other, tariff, late):
        """From the list as the session page left it: found by quota and by dates, changed inline
        and in bulk, billing reset and one session deleted."""
        locale = t["locale"]
        late_day = LATE[locale][1]
        first_day, second_day = SLOTS[locale][0][:10], SLOTS[locale][2][:10]
        mine, theirs = len(self.sessions_of(patient["id"])), len(self.sessions_of(other["id"]))

        # By quota: "quint" names both patients; the chip keeps the one with quota sessions left.
        self.search(t, "quint")
        self.s.wait_for(lambda: self.rows() == mine + theirs, 20, what="both patients' sessions")
        self.click(t["quota"])
        self.s.wait_for(lambda: self.rows() == mine, 20, what="the sessions of the patient with quota left")
        self.click(t["quota"])
        self.s.wait_for(lambda: self.rows() == mine + theirs, 20, what="both patients' sessions again")

        # By dates: one day in both bounds keeps its 23h30 session.
        self.search(t, LAST.lower())
        self.s.wait_for(lambda: self.rows() == mine, 20, what="the patient's sessions")
        if not self.find("described", "session-filter-from"):
            self.click(t["filters"])
        self.type("session-filter-from", late_day, kind="described")
        self.type("session-filter-to", late_day, kind="described")
        self.s.wait_for(lambda: self.rows() == 1 and "23:30" in self.row_texts()[0], 20, what="the 23h30 session of the day")
        self.type("session-filter-from", "", kind="described")
        self.type("session-filter-to", "", kind="described")
        self.s.wait_for(lambda: self.rows() == mine, 20, what="every session of the patient")

        # Inline: the modality toggle, the tariff and the payment of one row, each once the row
        # shows the one before (a row sends all of its fields with its change).
        self.in_row(first_day, f'button[aria-label="{t["to_remote"]}"]')
        self.wait_toast(t["modality_changed"])
        self.s.wait_for(lambda: self.s.execute(ROW_CONTROL_JS, first_day, f'button[aria-label="{t["to_in_person"]}"]'), 20, what="the row shown remote")
        self.choose(first_day, t["tariff"], str(tariff["id"]))
        self.s.wait_for(lambda: self.s.execute(ROW_VALUE_JS, first_day, t["tariff"]) == str(tariff["id"]), 20, what="the row's tariff")
        self.choose(first_day, t["payment"], "paid")
        self.s.wait_for(lambda: self.s.execute(ROW_VALUE_JS, first_day, t["payment"]) == "paid", 20, what="the row's payment")
        target = next(s["session_id"] for s in self.sessions_of(patient["id"]) if s["date_start"] == SLOTS[locale][1])
        self.wait_stored(patient["id"], lambda rows: (rows[target]["modality"], rows[target]["tariff_id"], rows[target]["payment_status"])
                         == ("remote", tariff["id"], "paid"), "the row's inline changes")

        # In bulk, every filtered session but one unticked row: remote.
        self.select_all_filtered(t, mine)
        self.in_row(second_day, 'input[type="checkbox"]')
        self.s.wait_for(lambda: t["scope"].format(n=mine - 1) in self.s.execute(
            "return document.querySelector('[data-testid=\"session-bulk-bar\"]')?.textContent || '';"), 20, what="the scope less one")
        self.choose("bar", t["modality"], "remote")
        self.wait_toast(counted_updates(t, mine - 1))
        kept = next(s["session_id"] for s in self.sessions_of(patient["id"]) if s["date_start"] == SLOTS[locale][3])
        self.wait_stored(patient["id"], lambda rows: all((s["modality"] == "in_person") == (i == kept) for i, s in rows.items()),
                         "remote everywhere but the unticked session")
        # Then the tariff and the payment of every filtered session.
        for label, value, check in ((t["tariff"], str(tariff["id"]), lambda s: s["tariff_id"] == tariff["id"]),
                                    (t["payment"], "paid", lambda s: s["payment_status"] == "paid")):
            self.select_all_filtered(t, mine)
            self.choose("bar", label, value)
            self.wait_toast(counted_updates(t, mine))
            self.wait_stored(patient["id"], lambda rows: all(check(s) for s in rows.values()), f"{label} on every session")

        # Billing reset of every filtered session, after its confirmation.
        self.select_all_filtered(t, mine)
        self.click(t["reset"])
        self.s.wait_for(lambda: self.find("dialogtext", counted_updates(t, mine, "reset_asked")), 20, what="the reset confirmation")
        self.click(t["reset"], kind="dialogbutton")
        self.wait_toast(counted_updates(t, mine, "was_reset"))
        self.assertTrue(all(s["billing_status"] == "pending" and s["invoice_number"] is None for s in self.sessions_of(patient["id"])))

        # Deletion from the row's menu, after its confirmation.
        self.in_row(late_day, f'button[aria-label="{t["more"]}"]')
        self.click(t["delete"], kind="menuitem", timeout_s=20)
        self.click(t["delete"], kind="dialogbutton")
        self.wait_toast(t["deleted"])
        self.s.wait_for(lambda: self.rows() == mine - 1, 20, what="the list without the deleted session")
        gone = self.app.invoke("get_session", {"id": late["id"]})
        self.assertFalse(gone.ok)
        self.assertIn(f"session not found: {late['id']}", str(gone.error))

    def book_edit_find(self, t):
        try:
            self.flow(t)
        except Exception:
            # What the window showed when the step failed, for the failure's report.
            artifacts = os.environ.get("TOLVAREK_E2E_ARTIFACTS")
            if artifacts:
                path = os.path.join(artifacts, f"sessions_failure_{t['locale']}.png")
                subprocess.run(["import", "-window", "root", path], capture_output=True, check=False)
            dialog = self.s.execute("const d = document.querySelector('[role=\"dialog\"]'); return d ? d.innerText : '';")
            print(f"\nshown dialog: {dialog!r}")
            raise

    def flow(self, t):
        self.unlocked_in(t)
        # The list's guided tour is the screen walk's to show; here it would cover the dialog.
        self.s.execute("localStorage.setItem('tolvarek:tour:sessions:done', '1');")
        # Records written through the bridge, then the vault locked and opened again on screen: the
        # page reads them afresh instead of from what it read before they were written.
        patient = self.patient()
        other = self.patient(OTHER_FIRST, OTHER_LAST, 0)
        tariff = self.tariff()
        late = self.book(patient["id"], LATE[t["locale"]][0])
        self.book(other["id"], OTHER_SLOT[t["locale"]])
        self.lock(t)
        self.type(t["password"], PASSWORD)
        self.click(t["unlock"])
        unlocked = "const f = document.querySelector('[data-testid=\"frame\"]'); return !!f && f.dataset.locked === 'false';"
        self.s.wait_for(lambda: self.s.execute(unlocked), 30, what="unlocked frame")
        before = {s["session_id"] for s in self.sessions_of(patient["id"])}
        first_text, first_stored, second_text, second_stored = SLOTS[t["locale"]]

        # From the patient page: the dialog opens with the patient chosen, over the page, which stays where it was.
        patient_hash = f"#/patients/{patient['id']}"
        self.s.execute(f"location.hash = '{patient_hash}';")
        self.click(t["new_session"], timeout_s=20)
        self.s.wait_for(lambda: self.s.execute("return !!document.querySelector('[role=\"dialog\"]');"), 20, what="session dialog")
        self.assertEqual(self.s.execute("return location.hash;").split("?")[0], patient_hash)
        self.s.wait_for(lambda: FIRST in (self.s.execute("return document.getElementById('session-patient')?.value || '';")), 20, what="preset patient")
        self.type(t["date"], first_text)
        self.click(t["save"], kind="dialogbutton")
        self.s.wait_for(lambda: not self.s.execute("return !!document.querySelector('[role=\"dialog\"]');"), 20, what="dialog closed")
        booked = [s for s in self.sessions_of(patient["id"]) if s["session_id"] not in before]
        self.assertEqual([(s["date_start"], s["duration_min"], s["status"]) for s in booked], [(first_stored, 45, "to_do")])

        self.assertEqual(self.s.execute("return location.hash;").split("?")[0], patient_hash)

        # From the session list: the patient is searched for and picked in the drop-down.
        self.s.execute("location.hash = '#/sessions';")
        self.click(t["add"], timeout_s=20)
        self.type(t["patient"], LAST[:4].lower())
        self.s.click(self.element("option", f"{FIRST} {LAST.upper()}"))
        self.type(t["date"], second_text)
        self.click(t["save"], kind="dialogbutton")
        self.s.wait_for(lambda: not self.s.execute("return !!document.querySelector('[role=\"dialog\"]');"), 20, what="dialog closed")
        booked = sorted((s for s in self.sessions_of(patient["id"]) if s["session_id"] not in before), key=lambda s: s["date_start"])
        self.assertEqual([(s["date_start"], s["motive"]) for s in booked], [(first_stored, "new_patient" if not before else "follow_up"), (second_stored, "follow_up")])

        # Found by the patient's name; a name nobody has empties the list.
        self.search(t, LAST.lower())
        self.s.wait_for(lambda: self.rows() == len(booked) + len(before), 20, what="the patient's sessions")
        self.search(t, "zzz-nobody")
        self.wait_text(t["empty"])
        self.search(t, LAST.lower())
        self.s.wait_for(lambda: self.rows() == len(booked) + len(before), 20, what="the patient's sessions again")

        # Edited on its page: a longer session, saved, then back to the same list.
        target = booked[1]["session_id"]
        self.s.execute(f"location.hash = '#/sessions/{target}';")
        self.wait_testid("session-fields")
        self.type(t["duration"], "60")
        self.click(t["save"])
        self.wait_text(t["saved"])
        stored = self.app.invoke("get_session", {"id": target}).value
        self.assertEqual((stored["duration_min"], stored["date_start"]), (60, second_stored))
        self.click(t["back"])
        self.s.wait_for(lambda: self.hash().startswith("#/sessions?") or self.hash() == "#/sessions", 20, what="back on the list")
        self.find_change_delete(t, patient, other, tariff, late)

    resize = test_screens._ScreensBase.resize
    window_id = test_screens._ScreensBase.window_id

    def shot(self, name):
        path = os.path.join(test_screens.screens_dir(), f"sessions_{name}.png")
        subprocess.run(["import", "-window", self.window_id(), path], capture_output=True, check=True)

    def fits_small_window(self, t):
        """At 1024 x 700 the list shows six whole rows and more, the bar only for a selection, and
        the session dialog scrolls no sideways."""
        self.unlocked_in(t)
        self.s.execute("localStorage.setItem('tolvarek:tour:sessions:done', '1');")
        patient = self.patient()
        long_tariff = next((x for x in self.ok("list_tariffs") if x["label"] == LONG_TARIFF), None) or self.ok(
            "create_tariff", {"input": {"label": LONG_TARIFF, "invoice_label": None, "amount": 75, "amount_minor": 7500, "currency": "EUR",
                                        "is_active": True, "is_cancellation": False, "is_default": False}})
        # Past sessions of each status, and future ones to do, half of them on the long tariff; each
        # language books in a month of its own.
        month = {"fr": 1, "en": 2}[t["locale"]]
        booked = [("2026-%02d-%02dT09h00" % (month, 5 + i), status) for i, status in enumerate(("completed", "cancelled", "no_show", "completed"))]
        booked += [("2032-%02d-%02dT14h30" % (month, 5 + i), "to_do") for i in range(4)]
        for i, (start, status) in enumerate(booked):
            self.ok("create_session", {"input": {
                "patient_id": patient["id"], "date_start": start, "duration_min": 45, "modality": "in_person",
                "motive": "follow_up" if self.sessions_of(patient["id"]) else "new_patient", "status": status,
                "payment_status": "unpaid", "tariff_id": long_tariff["id"] if status in ("completed", "to_do") and i % 2 == 0 else None,
                "payment_method": None}})
        # Opened again on screen: the page then reads the new tariff and sessions afresh.
        self.lock(t)
        self.type(t["password"], PASSWORD)
        self.click(t["unlock"])
        self.s.wait_for(lambda: self.s.execute(
            "const f = document.querySelector('[data-testid=\"frame\"]'); return !!f && f.dataset.locked === 'false';"), 30, what="unlocked frame")
        before = self.s.execute("return [outerWidth, outerHeight];")
        try:
            self.s.execute("location.hash = '#/sessions';")
            self.search(t, LAST.lower())
            self.s.wait_for(lambda: self.rows() >= len(booked), 20, what="the patient's sessions")
            # The list as it opens: the other filters folded (an earlier walk may have opened them).
            if self.find("described", "session-filter-from"):
                self.click(t["hide_filters"])
            self.resize(1024, 700)
            self.assertEqual(self.s.execute(test_screens.UNSTYLED_JS), [])
            shown = self.s.execute(FIT_JS, t["tariff"])
            self.shot(f"list_1024x700_{t['locale']}")
            self.assertFalse(shown["bar"], "a bulk bar without selection")
            self.assertGreaterEqual(shown["fit"], 6, shown)
            self.assertLessEqual(shown["tableScroll"][0], shown["tableScroll"][1], "the table scrolls sideways")
            self.assertLessEqual(max(shown["pillHeights"]) - min(shown["pillHeights"]), 1, "a pill on two lines")
            self.assertEqual(shown["wrappedNames"], [])
            # The long label is cut, drawn as the chosen option reads and whole in the tooltip.
            long = [x for x in shown["tariffs"] if x["text"].startswith(LONG_TARIFF)]
            self.assertTrue(long and all(x["cut"] for x in long), shown["tariffs"])
            self.assertEqual([x for x in shown["tariffs"] if x["shown"] != x["text"] or (x["text"] != "—" and x["title"] != x["text"])], [])

            # A tick brings the bar; clearing the selection takes it away.
            self.in_row("", 'input[type="checkbox"]')
            self.wait_testid("session-bulk-bar", 20)
            self.shot(f"list_selected_1024x700_{t['locale']}")
            self.click(t["clear"])
            self.s.wait_for(lambda: not self.has_testid("session-bulk-bar"), 20, what="the bar gone with the selection")

            self.click(t["add"])
            self.wait_testid("session-form")
            widths = self.s.execute(DIALOG_WIDTH_JS)
            self.shot(f"dialog_1024x700_{t['locale']}")
            self.assertTrue(widths)
            self.assertEqual([w for w in widths if w["scroll"] > w["client"]], [], "the session dialog scrolls sideways")
            self.click(t["cancel"], kind="dialogbutton")
            self.s.wait_for(lambda: not self.s.execute("return !!document.querySelector('[role=\"dialog\"]');"), 20, what="dialog closed")
        finally:
            self.s.set_window_size(*before)
            # The lock that follows is clicked in the sidebar, which widens again with the window.
            self.s.wait_for(lambda: self.s.execute("return [outerWidth, outerHeight];") == before, 20, what=f"the window back to {before}")

    def lock(self, t):
        self.click(t["lock"])
        # The lock waits for the opening's workers and jobs to end: give a loaded machine its time.
        self.s.wait_for(lambda: self.has_testid("lock-unlock"), 60, what="unlock form")

    def test_1_book_find_edit_in_french(self):
        self.book_edit_find(FR)
        self.lock(FR)

    def test_2_book_find_edit_in_english(self):
        self.book_edit_find(EN)
        self.lock(EN)

    def test_3_fits_a_small_window_in_french(self):
        self.fits_small_window(FR)
        self.lock(FR)

    def test_4_fits_a_small_window_in_english(self):
        self.fits_small_window(EN)
        self.lock(EN)


if __name__ == "__main__":
    unittest.main()
