"""The calendar through the real window, against a fake of the online service on 127.0.0.1: the
week view shows the pulled external events and the conflict panel, the session form asks for a
second click on a conflicting slot, a second pull reloads the page on its own, and the export card
switches the feed on, shows and copies its address, pushes now and switches it off.
"""

import datetime
import os
import unittest

import harness
import test_patients
from fake_calendar_api import TOKEN, FakeCalendarApi
from ui_actions import UiActions

PASSWORD = test_patients.PASSWORD  # the password the shared unlock steps type
FR = {"locale": "fr", "password": "Mot de passe maître", "unlock": "Déverrouiller"}
# Whether a control is shown with no toast, settled, over any part of it.
FREE_JS = """
const el = document.querySelector(`[data-testid="${arguments[0]}"]`);
if (!el || el.getClientRects().length === 0) return false;
el.scrollIntoView({ block: "nearest" });
const r = el.getBoundingClientRect();
const toasts = [...document.querySelectorAll("[data-sonner-toast]")];
// A toast still moving in or out is not where it will stay.
if (toasts.some((toast) => toast.dataset.mounted !== "true" || toast.getAnimations().length > 0)) return false;
return !toasts.some((toast) => {
  const t = toast.getBoundingClientRect();
  return t.width > 0 && t.left < r.right && r.left < t.right && t.top < r.bottom && r.top < t.bottom;
});
"""
MARKUP = '<img src=x onerror="window.__calendarPwned=1">Dentiste'


def utc(dt):
    return dt.astimezone(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


class CalendarTest(UiActions, unittest.TestCase):
    marked_onboarding = False
    open_in = test_patients.PatientsTest.open_in
    unlocked_in = test_patients.PatientsTest.unlocked_in

    @classmethod
    def setUpClass(cls):
        sandbox = os.environ["TOLVAREK_E2E_SANDBOX"]
        cls.api = FakeCalendarApi(os.path.join(sandbox, "calendar-pki"))
        cls.saved_env = {k: os.environ.get(k) for k in ("API_BASE_URL", "PORTAL_API_BASE_URL", "SSL_CERT_FILE")}
        os.environ["API_BASE_URL"] = cls.api.base_url
        os.environ["PORTAL_API_BASE_URL"] = cls.api.base_url
        os.environ["SSL_CERT_FILE"] = cls.api.ca
        config_dir = os.path.join(os.environ["XDG_CONFIG_HOME"], "app.tolvarek.desktop")
        os.makedirs(config_dir, exist_ok=True)
        cls.config = os.path.join(config_dir, "config.toml")
        with open(cls.config, "w") as f:
            f.write(f'config_schema_version = 2\nauth_token = "{TOKEN}"\nrefresh_token = "e2e-refresh"\n'
                    'access_expires_at = "2099-01-01T00:00:00Z"\n')
        os.chmod(cls.config, 0o600)
        # Wednesday of this week, local time: one session at 10:00 and the events around it.
        today = datetime.datetime.now().astimezone()
        monday = (today - datetime.timedelta(days=today.weekday())).replace(hour=0, minute=0, second=0, microsecond=0)
        cls.wednesday = monday + datetime.timedelta(days=2)
        at = lambda h, m=0: cls.wednesday.replace(hour=h, minute=m)
        cls.api.events = [
            {"id": "ev-timed", "agenda_id": "a", "uid": "u1", "summary": MARKUP, "dtstart": utc(at(10, 30)), "dtend": utc(at(11, 30)),
             "all_day": False, "agenda": {"name": "Perso"}},
            {"id": "ev-day", "agenda_id": "a", "uid": "u2", "summary": "Congrès", "dtstart": cls.wednesday.strftime("%Y-%m-%d"),
             "dtend": (cls.wednesday + datetime.timedelta(days=1)).strftime("%Y-%m-%d"), "all_day": True},
        ]
        cls.app = harness.app_with_own_vault("calendar")
        cls.s = cls.app.session
        made = cls.app.invoke("save_master_password", {"password": PASSWORD})
        if not made.ok:
            raise AssertionError(f"the vault could not be created: {made.error!r}")
        opened = cls.app.invoke("unlock_database", {"password": PASSWORD})
        if not opened.ok:
            raise AssertionError(f"the vault could not be opened: {opened.error!r}")
        blank = dict.fromkeys(("civility", "preferred_first_name", "default_tariff_id", "email", "phone", "sex", "birth_date",
                               "address_number", "address_type", "address_street", "address_postal_code", "address_city",
                               "address_complement", "notes", "expected_currency"))
        patient = cls.app.invoke("create_patient", {"input": {**blank, "first_name": "Odile", "last_name": "Varenne", "mutuelle_sessions": 0}})
        assert patient.ok, patient.error
        cls.patient_id = patient.value["id"]
        session = cls.app.invoke("create_session", {"input": {
            "patient_id": cls.patient_id, "date_start": at(10).strftime("%Y-%m-%dT%Hh%M"), "duration_min": 60,
            "modality": "in_person", "motive": "new_patient", "payment_status": "unpaid",
            # A past session is completed, a future one still to do.
            "status": "completed" if at(11) < datetime.datetime.now().astimezone() else "to_do",
            "tariff_id": None, "payment_method": None}})
        assert session.ok, session.error
        cls.app.invoke("lock_database")

    @classmethod
    def tearDownClass(cls):
        try:
            cls.app.invoke("lock_database")
        finally:
            for k, v in cls.saved_env.items():
                if v is None:
                    os.environ.pop(k, None)
                else:
                    os.environ[k] = v
            os.remove(cls.config)
            harness.stop_app()
            cls.api.stop()

    def click_when_free(self, testid, timeout_s=30):
        """A real click on a control that a passing toast may still cover (a loaded machine keeps
        a toast up longer than its few seconds). A toast still sliding in is not yet where the
        driver looks before it clicks, and takes the click without a word: the click waits until no
        toast lies over the control at all."""
        def attempt():
            try:
                if not self.s.execute(FREE_JS, testid):
                    return False
                self.click(testid, kind="testid")
                return True
            except Exception:
                return False
        self.s.wait_for(attempt, timeout_s, what=f"click on {testid}")

    def count(self, testid):
        return self.s.execute(f"return document.querySelectorAll('[data-testid=\"{testid}\"]').length;")

    def test_1_week_view_conflicts_and_second_pull(self):
        self.unlocked_in(FR)
        self.s.wait_for(lambda: len(self.api.pulls) >= 1, 20, what="first pull after unlock")
        self.s.execute("location.hash = '#/agenda?view=week';")
        self.wait_testid("agenda-week")
        self.s.wait_for(lambda: self.count("agenda-external-event") == 1, 20, what="timed external block")
        self.assertEqual(self.count("agenda-all-day"), 1)
        half = self.s.execute("return document.querySelector('[data-testid=\"agenda-external-event\"]').dataset.half;")
        self.assertEqual(half, "right")
        # The summary is shown as text, never run.
        self.assertIn(MARKUP, self.s.execute("return document.querySelector('[data-testid=\"agenda-external-event\"]').textContent;"))
        self.assertIsNone(self.s.execute("return window.__calendarPwned || null;"))
        self.s.wait_for(lambda: self.count("agenda-conflict-row") == 1, 20, what="conflict row")
        self.click("Ignorer")
        self.s.wait_for(lambda: self.find("text", "Aucun conflit actif."), 20, what="empty active list")
        self.s.execute("[...document.querySelectorAll('[role=\"radio\"]')].find((b) => b.textContent.startsWith('Ignorés')).click();")
        self.click("Restaurer")
        self.s.execute("[...document.querySelectorAll('[role=\"radio\"]')].find((b) => b.textContent.startsWith('À traiter')).click();")
        self.s.wait_for(lambda: self.count("agenda-conflict-row") == 1, 20, what="restored conflict")

        # A second pull, asked through the developer trigger, reloads the week without user action.
        at = self.wednesday.replace(hour=15)
        self.api.events.append({"id": "ev-late", "agenda_id": "a", "uid": "u3", "summary": "Kiné", "dtstart": utc(at),
                                "dtend": utc(at + datetime.timedelta(hours=1)), "all_day": False})
        self.assertTrue(self.app.invoke("trigger_calendar_sync").ok)
        self.s.wait_for(lambda: self.count("agenda-external-event") == 2, 30, what="second pull shown")

    def test_2_session_form_warns_once(self):
        self.s.execute("location.hash = '#/agenda?view=week';")
        self.wait_testid("agenda-session")
        self.click("agenda-session", kind="testid")
        self.s.wait_for(lambda: self.find("button", "Enregistrer"), 20, what="session form")
        self.click("Enregistrer")
        self.s.wait_for(lambda: self.find("text", "Cliquez à nouveau sur Enregistrer pour confirmer malgré le conflit."), 20, what="slot warning")
        self.click("Enregistrer")
        self.s.wait_for(lambda: not self.find("button", "Enregistrer"), 20, what="form closed after the second click")

    def test_3_export_card(self):
        self.s.execute("location.hash = '#/settings?tab=general';")
        self.wait_testid("calendar-export-card")
        # The switch's toast is awaited before the copy, whose click must not land on it.
        self.watch("[data-sonner-toast]")
        self.click_when_free("calendar-export-switch")
        self.wait_testid("calendar-export-url")
        self.wait_seen("Export activé — lien iCal disponible")
        url = self.s.execute("return document.querySelector('[data-testid=\"calendar-export-url\"]').value;")
        self.assertEqual(url, f"{self.api.base_url}/calendar-sync/export/ical/e2e-feed-token.ics")
        self.assertGreaterEqual(len(self.api.pushes), 1)
        # The check mark shows for two seconds only: watched for from before the click.
        self.watch('[data-testid="calendar-export-copied"]')
        self.click_when_free("calendar-export-copy")
        self.s.wait_for(lambda: self.seen(), 30, what="the copy's check mark shown")
        pushes = len(self.api.pushes)
        self.s.execute("localStorage.removeItem('calendar_export_last_sync');")
        self.click("Synchroniser maintenant")
        self.s.wait_for(lambda: self.find("text", "Séances synchronisées"), 20, what="push toast")
        self.assertEqual(len(self.api.pushes), pushes + 1)
        self.s.wait_for(lambda: "Disponible dans" in self.s.execute("return document.querySelector('[data-testid=\"calendar-export-push\"]').textContent;"), 10, what="cooldown")
        self.click_when_free("calendar-export-switch")
        self.s.wait_for(lambda: self.count("calendar-export-url") == 0, 20, what="address hidden")
        self.s.wait_for(lambda: self.api.withdrawals == 1, 10, what="withdrawal recorded")


if __name__ == "__main__":
    unittest.main()
