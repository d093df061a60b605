"""Cloud backups and the first-run restore through the real window, in French and in English, each
on a profile of its own, against a fake of the backup service over TLS on 127.0.0.1.

The first unlock's automatic backup pushes a copy (cloud copies are on by default); "Sauvegarder
dans le cloud" enrols the device key again, uploads a signed snapshot (the first upload answered
503 and retried) and keeps the five newest; the cloud row's restore brings back what the snapshot
held, after a wrong password was refused. Then, on fresh
vaults, the first-run screen offers the newest cloud snapshot (not the first listed) and restores
it, and, with the service unreachable, restores a backup file picked through the form's link.

No log line holds a pre-signed address or a signature.
"""

import glob
import os
import shutil
import subprocess
import tempfile
import unittest

import harness
import test_backup
import test_screens
from fake_backup_service import TOKEN, FakeBackupService

ROW_BUTTON_JS = test_backup.ROW_BUTTON_JS
# Seeded before the first push, listed in this order: the newest is not the first.
SEEDED = [("old-3", "2030-03-01T08:00:00Z"), ("old-1", "2030-01-01T08:00:00Z"), ("old-5", "2030-05-01T08:00:00Z"),
          ("old-2", "2030-02-01T08:00:00Z"), ("old-4", "2030-04-01T08:00:00Z")]


class _CloudBackupBase(test_backup._BackupScreensBase):
    test_schedule_export_list_and_restore = None

    @classmethod
    def setUpClass(cls):
        root = tempfile.mkdtemp(prefix=f"cloud-{cls.locale}-", dir=os.environ.get("TOLVAREK_E2E_SANDBOX"))
        cls.api = FakeBackupService(os.path.join(root, "pki"))
        cls.saved_cloud_env = {k: os.environ.get(k) for k in ("API_BASE_URL", "BACKUP_SERVICE_URL", "SSL_CERT_FILE")}
        os.environ["API_BASE_URL"] = cls.api.base_url
        os.environ["BACKUP_SERVICE_URL"] = cls.api.backup_url + "/"
        os.environ["SSL_CERT_FILE"] = cls.api.ca
        super().setUpClass()
        cls.profile = os.path.dirname(os.environ["HOME"])
        config_dir = os.path.join(os.environ["XDG_CONFIG_HOME"], "app.tolvarek.desktop")
        os.makedirs(config_dir, exist_ok=True)
        config = os.path.join(config_dir, "config.toml")
        with open(config, "w") as f:
            f.write(f'config_schema_version = 2\nauth_token = "{TOKEN}"\nrefresh_token = "e2e-refresh"\n'
                    'access_expires_at = "2099-01-01T00:00:00Z"\n')
        os.chmod(config, 0o600)

    @classmethod
    def tearDownClass(cls):
        try:
            super().tearDownClass()
        finally:
            for k, v in cls.saved_cloud_env.items():
                if v is None:
                    os.environ.pop(k, None)
                else:
                    os.environ[k] = v
            cls.api.stop()

    # -- helpers ---------------------------------------------------------------------------------

    def restart_on(self, db_path, pick_file=None):
        """The application started again on another vault file (the same profile)."""
        type(self).app.stop()
        os.environ["VANDRELIX_DB_PATH"] = db_path
        if pick_file:
            os.environ["TOLVAREK_AUTOMATION_PICK_FILE"] = pick_file
        try:
            type(self).app = harness.App(os.environ["TOLVAREK_E2E_EXE"], os.environ["TOLVAREK_E2E_ARTIFACTS"])
        finally:
            os.environ.pop("TOLVAREK_AUTOMATION_PICK_FILE", None)
        type(self).s = self.app.session
        self.resize(1440, 900)

    def first_screen(self):
        self.s.execute("localStorage.setItem('tolvarek.telemetry.consent', 'denied');"
                       f"localStorage.setItem('tolvarek.locale', '{self.locale}'); location.reload();")
        self.app.wait_for_status("ready")

    def restore_in_dialog(self, password, typed=""):
        """Types the password in the restore dialog and confirms; `typed` is what the field holds."""
        self.wait_testid("restore-unlock")
        submit = '[data-testid="restore-unlock"] button[type="submit"]'
        self.assertEqual(self.s.execute("return document.querySelector('#restore-password').value;"), typed)
        if not typed:
            self.assertTrue(self.s.execute("return document.querySelector(arguments[0]).disabled;", submit),
                            "restore allowed without a password")
        self.fill("#restore-password", password)
        self.press(submit)
        self.dialog_button(self.T("backup.restore.confirm.title"), self.T("backup.restore.confirm.button"))

    def cloud_row_key(self, snapshot_id):
        return f"cloud:{snapshot_id}"

    def wait_row(self, key, timeout_s=30):
        self.s.wait_for(lambda: self.s.execute(
            "return [...document.querySelectorAll('[data-testid=\"backup-row\"]')].some((r) => r.dataset.key === arguments[0]);",
            key), timeout_s, what=f"row {key}")

    def backup_log(self):
        lines = []
        for path in glob.glob(os.path.join(self.profile, "data", "**", "logs", "app.log*"), recursive=True):
            with open(path, encoding="utf-8", errors="replace") as f:
                lines += [line for line in f if '"target":"backup"' in line]
        return lines

    def assert_no_secret_in_logs(self):
        log = self.backup_log()
        # The log was written: the pushes and the upload's retry are in it, by operation only.
        self.assertTrue(any("push_remote_backup completed" in line for line in log), log)
        self.assertTrue(any('"operation":"S3 PUT"' in line and "server error, will retry" in line for line in log), log)
        leaks = []
        for path in glob.glob(os.path.join(self.profile, "**", "*"), recursive=True):
            if not os.path.isfile(path) or path.endswith((".db3", ".tkbackup", ".bkz", "config.toml")):
                continue
            with open(path, "rb") as f:
                data = f.read()
            for secret in (b"presigned-", b"signature=", b"nonce=", TOKEN.encode()):
                if secret in data:
                    leaks.append((path, secret))
        self.assertEqual(leaks, [])

    # -- the tests -------------------------------------------------------------------------------

    def test_1_auto_push_push_retention_and_remote_restore(self):
        t = self.T
        api = self.api
        pushed = lambda: [s for s in api.completed() if s["id"].startswith("snap ")]
        # No snapshot yet: the first screen offers the new-vault form. Automatic backups and their
        # cloud copies are on by default: the first unlock makes a managed backup and pushes it.
        self.open_own_vault()
        self.s.wait_for(lambda: len(pushed()) == 1, 120, what="the automatic push after the first backup")
        self.assertEqual(api.registrations, 1)
        self.assertEqual(api.bad_signatures, 0)
        self.s.wait_for(lambda: any(b["kind"] == "managed" for b in self.ok("list_local_backups")), 30, what="managed backup listed")
        # Off, so that no automatic backup runs beside the rest of the test; the cloud switch follows.
        self.open_backup_tab()
        self.s.wait_for(lambda: self.checked("#backup-auto") and self.checked("#backup-cloud-auto"), 20, what="the defaults shown")
        self.press("#backup-auto")
        self.s.wait_for(lambda: not self.ok("get_backup_config")["schedule"]["auto_enabled"], 20, what="automatic backup off")
        self.toast(t("backup.auto.saved"))
        self.assertTrue(self.s.execute("return document.querySelector('#backup-cloud-auto').disabled;"))

        self.ok("create_patient", {"input": {**test_screens.BLANK_PATIENT, "first_name": "Camille", "last_name": "Aubert"}})
        invoices = os.path.join(os.environ["HOME"], "invoices", "2026", "03")
        os.makedirs(invoices, exist_ok=True)
        kept = os.path.join(invoices, "fact_FA-2026-0001_AUBERT.pdf")
        with open(kept, "wb") as f:
            f.write(b"%PDF-1.4 the invoice as it was at the backup\n")
        # A backup file for the first-run test.
        exports = os.path.join(self.profile, "usb")
        os.makedirs(exports)
        self.ok("create_local_backup", {"destDir": exports})
        (type(self).backup_file,) = glob.glob(os.path.join(exports, "*.tkbackup"))

        # The listing of the tab shows the service's snapshots beside the local backups.
        for snapshot_id, created_at in SEEDED:
            api.add_snapshot(snapshot_id, created_at, b"an older snapshot of another device")
        # Written behind the page's back: the page reads its lists afresh.
        self.s.execute("location.reload();")
        self.app.wait_for_status("ready")
        self.unlock()
        self.open_backup_tab()
        for snapshot_id in [i for i, _ in SEEDED] + [pushed()[0]["id"]]:
            self.wait_row(self.cloud_row_key(snapshot_id))
        self.shot("cloud_listed")

        # The service refuses the device key: the backend's text is the notice, nothing is sent.
        inits = lambda: sum(1 for target in api.targets if target.startswith("POST /backup/snapshots/init"))
        before = inits()
        api.fail_next("register", [409])
        self.click(t("backup.actions.cloud_button"))
        self.toast("register failed: ", 60)
        self.assertEqual((len(pushed()), inits()), (1, before))
        self.s.wait_for(lambda: self.find("button", t("backup.actions.cloud_button")), 20, what="the cloud button free again")

        # A copy to the cloud: the first upload attempt meets a 503 and is sent again.
        api.fail_next("put", [503])
        self.click(t("backup.actions.cloud_button"))
        self.toast(t("backup.actions.cloud_created"), 120)
        self.assertEqual(len(pushed()), 2, api.completed())
        last = pushed()[1]
        self.assertGreater(last["size"], 0)
        self.assertEqual(api.registrations, 2)  # every push enrols the key again (the refused one counts not)
        self.assertEqual(api.bad_signatures, 0)
        # Seven listed, five kept: the two oldest went, the newer of the two first.
        self.assertEqual(api.deleted, ["old-2", "old-1"])
        self.assertEqual(sorted(s["id"] for s in api.completed()),
                         sorted(["old-3", "old-4", "old-5", pushed()[0]["id"], last["id"]]))
        self.wait_row(self.cloud_row_key(last["id"]))

        # Written after the snapshots: gone again after the cloud row's restore.
        self.ok("create_patient", {"input": {**test_screens.BLANK_PATIENT, "first_name": "Étienne", "last_name": "Rousseau"}})
        with open(kept, "wb") as f:
            f.write(b"%PDF-1.4 changed after the backup\n")
        self.s.execute("location.reload();")
        self.app.wait_for_status("ready")
        self.unlock()
        self.open_backup_tab()
        key = self.cloud_row_key(last["id"])
        self.wait_row(key)
        # Remote rows have neither reveal nor delete.
        labels = self.s.execute("return [...document.querySelector(`[data-testid=\"backup-row\"][data-key=\"${arguments[0]}\"]`)"
                                ".querySelectorAll('button')].map((b) => b.textContent.trim());", key)
        self.assertNotIn(t("backup.row.reveal"), labels)
        self.assertNotIn(t("backup.row.delete"), labels)
        button = self.wait_js(ROW_BUTTON_JS, key, t("backup.row.restore"), what="the cloud row's restore button")
        self.s.click(next(iter(button.values())))
        # A wrong password first: the text under the field, the dialog stays at its password step.
        self.restore_in_dialog("not-the-password")
        self.s.wait_for(lambda: self.s.execute(
            "const e = document.querySelector('[data-testid=\"restore-error\"]'); return e && e.textContent;") == t("backup.restore.wrong_password"),
            120, what="the wrong password refused")
        self.restore_in_dialog(test_screens.PASSWORD, typed="not-the-password")
        # The restore ends with the vault locked, and the window shows it at once.
        self.wait_css('[data-testid="lock-unlock"] input[type="password"]', 180)
        self.assertEqual(self.s.execute("return document.querySelector('[data-testid=\"lock-notice\"]').textContent;"),
                         t("db.unlock.restored_notice"))
        self.shot("cloud_restore_locked")
        self.unlock_with(test_screens.PASSWORD)
        self.assertEqual(self.patient_names(), ["Camille AUBERT"])
        with open(kept, "rb") as f:
            self.assertEqual(f.read(), b"%PDF-1.4 the invoice as it was at the backup\n")
        self.assert_no_secret_in_logs()
        self.assert_all_styled()

    def test_2_first_run_restores_the_newest_snapshot_then_a_file(self):
        t = self.T
        api = self.api
        pushed = sorted((s for s in api.completed() if s["id"].startswith("snap ")), key=lambda s: s["created_at"])
        self.assertEqual(len(pushed), 2, "the first test did not push")
        self.assertTrue(self.backup_file)
        # Listed first: an older snapshot, whose bytes are no backup at all.
        api.snapshots.sort(key=lambda s: s["created_at"])
        invoices = os.path.join(os.environ["HOME"], "invoices")
        shutil.rmtree(invoices, ignore_errors=True)

        # A new device: the newest cloud snapshot is offered and restored.
        vaults = os.path.join(self.profile, "new-device")
        os.makedirs(vaults)
        self.restart_on(os.path.join(vaults, "vandrelix.db3"))
        self.first_screen()
        self.wait_testid("first-run-choice", 60)
        meta = self.s.execute("return document.querySelector('[data-testid=\"first-run-choice\"]').textContent;")
        self.assertIn(snapshot_size(pushed[-1]["size"], self.locale), meta)
        # The newest by its date, not the first listed; its date shown in local time.
        shown = self.s.execute("return new Intl.DateTimeFormat(arguments[0], {day: '2-digit', month: '2-digit', year: 'numeric'})"
                               ".format(new Date(arguments[1]));", {"fr": "fr-FR", "en": "en-GB"}[self.locale], pushed[-1]["created_at"])
        self.assertIn(shown, meta)
        self.shot("first_run_choice")
        self.click(t("onboarding.restore.restore_cloud_button"))
        self.restore_in_dialog(test_screens.PASSWORD)
        self.wait_testid("restore-success", 180)
        self.shot("first_run_restored")
        self.press('[data-testid="restore-success"] button')
        self.unlock_with(test_screens.PASSWORD)
        self.assertEqual(self.patient_names(), ["Camille AUBERT"])
        self.assertEqual(os.listdir(os.path.join(invoices, "2026", "03")), ["fact_FA-2026-0001_AUBERT.pdf"])
        self.ok("lock_database")

        # Another device, the service out of reach: the new-vault form, and its link restores a file.
        shutil.rmtree(invoices, ignore_errors=True)
        api.fail_next("recovery_list", [404] * 20)
        other = os.path.join(self.profile, "offline-device")
        os.makedirs(other)
        self.restart_on(os.path.join(other, "vandrelix.db3"), pick_file=self.backup_file)
        self.first_screen()
        self.wait_testid("lock-create", 60)
        self.wait_css('[data-testid="restore-have-file"]')
        self.assertFalse(self.present('[data-testid="first-run-choice"]'))
        self.press('[data-testid="restore-have-file"]')
        self.restore_in_dialog(test_screens.PASSWORD)
        self.wait_testid("restore-success", 180)
        self.press('[data-testid="restore-success"] button')
        self.unlock_with(test_screens.PASSWORD)
        self.assertEqual(self.patient_names(), ["Camille AUBERT"])
        self.assertTrue(os.path.isfile(os.path.join(invoices, "2026", "03", "fact_FA-2026-0001_AUBERT.pdf")))
        with api.lock:
            api.knobs.pop("recovery_list", None)
        self.assert_no_secret_in_logs()
        self.assert_all_styled()


def snapshot_size(size, locale):
    """The first-run card's size in the page's language: "2,0 Ko" in French, "2.0 KB" in English,
    bytes below a kilobyte, one decimal above, up to gigabytes."""
    units = ["o", "Ko", "Mo", "Go"] if locale == "fr" else ["B", "KB", "MB", "GB"]
    group = "\u202f" if locale == "fr" else ","
    if size < 1024:
        return f"{size:,} {units[0]}".replace(",", group)
    value, unit = size / 1024, 1
    while value >= 1024 and unit < len(units) - 1:
        value, unit = value / 1024, unit + 1
    text = f"{value:,.1f}"
    if locale == "fr":
        text = text.replace(",", "\u202f").replace(".", ",")
    return f"{text} {units[unit]}"


class FrenchCloudBackupTest(_CloudBackupBase, unittest.TestCase):
    locale = "fr"


class EnglishCloudBackupTest(_CloudBackupBase, unittest.TestCase):
    locale = "en"


if __name__ == "__main__":
    unittest.main()
