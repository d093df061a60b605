"""Local backups through the real window, in French and in English, each on a vault of its own: the
settings "backup" tab saves the schedule (kept after a reload); "Exporter vers un dossier" writes a
backup into the folder the picker answers and lists it; restoring it from the list locks the window
at once (the unlock form says the backup was restored),
the backup's own password unlocks it (not the one set after the backup), and the patient written
before the backup is back with its invoice documents, while what was written after is gone.

The folder picker is answered by the application itself: started under automation with
TOLVAREK_AUTOMATION_PICK_FOLDER set, every folder picker of the page returns that folder at once.
"""

import glob
import os
import subprocess
import tempfile
import unittest

import test_invoices
import test_screens

NEW_PASSWORD = "Granite-Meadow-Copper-73"

ROW_BUTTON_JS = """
const [key, text] = arguments;
const row = document.querySelector(`[data-testid="backup-row"][data-key="${key}"]`);
const button = row && [...row.querySelectorAll("button")].find((b) => b.textContent.trim() === text && !b.disabled);
if (button) button.scrollIntoView({ block: "center" });
return button || null;
"""

# The restore's question, its text, while it is open.
CONFIRMATION_JS = """
const [title] = arguments;
const dialog = [...document.querySelectorAll('[role="dialog"], [role="alertdialog"]')].find((d) => d.textContent.includes(title));
return dialog ? dialog.textContent : null;
"""

# A row's date and size as the list shows them.
ROW_CELLS_JS = """
const [key] = arguments;
const cells = document.querySelectorAll(`[data-testid="backup-row"][data-key="${key}"] td`);
return [cells[0].textContent.trim(), cells[2].textContent.trim()];
"""


class _BackupScreensBase(test_invoices._InvoiceScreensBase):
    # The invoice tests belong to their own module.
    test_billing_settings_previews_both_roads_and_cleanup = None
    test_output_folder_dialog_cancelled = None

    @classmethod
    def setUpClass(cls):
        # A blank in the folder's name: the path goes through the page and back unchanged.
        cls.export_dir = tempfile.mkdtemp(prefix="usb key ", dir=os.environ.get("TOLVAREK_E2E_SANDBOX"))
        os.environ["TOLVAREK_AUTOMATION_PICK_FOLDER"] = cls.export_dir
        try:
            super().setUpClass()
        finally:
            # The application started has read it; no later one must.
            os.environ.pop("TOLVAREK_AUTOMATION_PICK_FOLDER", None)

    def shot(self, name):
        type(self).count += 1
        for width, height in reversed(test_screens.SIZES):
            self.resize(width, height)
            for entry in self.s.execute(test_screens.UNSTYLED_JS):
                self.unstyled.setdefault(entry, []).append(name)
            path = os.path.join(self.shots, f"backup_{self.count:02d}_{name}_{width}x{height}.png")
            subprocess.run(["import", "-window", self.window_id(), path], capture_output=True, check=True)

    def open_backup_tab(self):
        self.route("/settings?tab=backup")
        self.wait_testid("backup-tab")
        self.wait_css('[data-testid="backup-auto-card"] #backup-auto')

    def checked(self, selector):
        return self.s.execute("return document.querySelector(arguments[0]).checked;", selector)

    def patient_names(self):
        return sorted(f"{p['first_name']} {p['last_name']}" for p in self.ok("get_all_patients"))

    def test_schedule_export_list_and_restore(self):
        t = self.T
        self.open_own_vault()
        before = self.ok("create_patient", {"input": {**test_screens.BLANK_PATIENT, "first_name": "Camille", "last_name": "Aubert"}})
        self.assertTrue(before["id"])
        # An invoice document in the home folder's invoices, which every backup carries.
        invoices = os.path.join(os.environ["HOME"], "invoices", "2026", "03")
        os.makedirs(invoices, exist_ok=True)
        kept = os.path.join(invoices, "fact_FA-2026-0001_AUBERT.pdf")
        with open(kept, "wb") as f:
            f.write(b"%PDF-1.4 the invoice as it was at the backup\n")

        # The schedule: weekly, then switched off; each change is saved at once and kept.
        self.open_backup_tab()
        initial = self.ok("get_backup_config")["schedule"]
        self.s.wait_for(lambda: self.checked("#backup-auto") == initial["auto_enabled"], 20, what="the saved switch shown")
        if not initial["auto_enabled"]:
            self.press("#backup-auto")
            self.s.wait_for(lambda: self.ok("get_backup_config")["schedule"]["auto_enabled"], 20, what="the schedule switched on")
        self.s.wait_for(lambda: self.s.execute("return !document.querySelector('#backup-frequency').disabled;"), 20, what="frequency enabled")
        weekly = self.s.execute("return document.querySelector('#backup-frequency option[value=\"168\"]');")
        self.s.click(next(iter(weekly.values())))
        self.toast(t("backup.auto.saved"))
        self.s.wait_for(lambda: self.ok("get_backup_config")["schedule"]["interval_hours"] == 168, 20, what="the weekly interval saved")
        self.shot("schedule")
        # Switched off, so that no automatic backup runs beside this test's own.
        self.s.wait_for(lambda: self.s.execute("return !document.querySelector('#backup-auto').disabled;"), 20, what="switch enabled")
        self.press("#backup-auto")
        self.s.wait_for(lambda: not self.ok("get_backup_config")["schedule"]["auto_enabled"], 20, what="the schedule switched off")
        schedule = self.ok("get_backup_config")["schedule"]
        self.assertEqual((schedule["auto_enabled"], schedule["interval_hours"], schedule["cloud_auto_enabled"]), (False, 168, initial["cloud_auto_enabled"]))
        # Read back by the page after a reload.
        self.s.execute("location.reload();")
        self.app.wait_for_status("ready")
        self.unlock()
        self.open_backup_tab()
        self.s.wait_for(lambda: self.s.execute("return document.querySelector('#backup-frequency').value;") == "168", 20,
                        what="weekly shown")
        self.assertFalse(self.checked("#backup-auto"))
        self.assertEqual(self.s.execute("return document.querySelector('[data-testid=\"backup-summary\"]').textContent;"),
                         t("backup.summary.auto_off"))

        # Export into the folder the picker answers; the backup is listed with its place.
        self.assertEqual(glob.glob(os.path.join(self.export_dir, "*")), [])
        self.press('[data-testid="backup-export"]')
        self.toast(t("backup.actions.exported"), 120)
        written = glob.glob(os.path.join(self.export_dir, "*.tkbackup"))
        self.assertEqual(len(written), 1, os.listdir(self.export_dir))
        portable = [b for b in self.ok("list_local_backups") if b["kind"] == "portable"]
        self.assertEqual([b["location"] for b in portable], written)
        self.assertTrue(portable[0]["present"])
        self.assertEqual(portable[0]["size_bytes"], os.path.getsize(written[0]))
        key = f"local:{portable[0]['id']}"
        self.wait_css(f'[data-testid="backup-row"][data-key="{key}"]')
        self.shot("listed")

        # Written after the backup: a patient, and a new password.
        self.ok("create_patient", {"input": {**test_screens.BLANK_PATIENT, "first_name": "Étienne", "last_name": "Rousseau"}})
        with open(kept, "wb") as f:
            f.write(b"%PDF-1.4 changed after the backup\n")
        later = os.path.join(invoices, "fact_FA-2026-0002_ROUSSEAU.pdf")
        with open(later, "wb") as f:
            f.write(b"%PDF-1.4 written after the backup\n")
        self.ok("change_master_password", {"currentPassword": test_screens.PASSWORD, "newPassword": NEW_PASSWORD})
        self.assertEqual(self.patient_names(), ["Camille AUBERT", "Étienne ROUSSEAU"])

        # Restore from the list, with the backup's password.
        self.open_backup_tab()
        button = self.wait_js(ROW_BUTTON_JS, key, t("backup.row.restore"), what="the row's restore button")
        self.s.click(next(iter(button.values())))
        self.wait_testid("restore-unlock")
        # The password set after the backup is refused by the backup before anything is asked or
        # closed: the refusal under the field, no question, the vault still open.
        self.fill("#restore-password", NEW_PASSWORD)
        self.press('[data-testid="restore-unlock"] button[type="submit"]')
        self.wait_css('[data-testid="restore-error"]', 60)
        self.assertEqual(self.s.execute("return document.querySelector('[data-testid=\"restore-error\"]').textContent;"),
                         t("backup.restore.wrong_password"))
        self.assertFalse(self.s.execute(CONFIRMATION_JS, t("backup.restore.confirm.title")), "no question before the password holds")
        self.assertEqual(self.patient_names(), ["Camille AUBERT", "Étienne ROUSSEAU"], "the vault is still open")
        self.shot("restore_refused")
        self.fill("#restore-password", test_screens.PASSWORD)
        self.shot("restore_password")
        self.press('[data-testid="restore-unlock"] button[type="submit"]')
        # Then the irreversible question, naming the backup by the list's date and size.
        when, size = self.s.execute(ROW_CELLS_JS, key)
        question = self.s.wait_for(lambda: self.s.execute(CONFIRMATION_JS, t("backup.restore.confirm.title")), 60,
                                   what="the restore's question")
        self.assertIn(t("backup.restore.confirm.description_named").replace("{date}", when).replace("{size}", size), question)
        self.shot("restore_question")
        self.dialog_button(t("backup.restore.confirm.title"), t("backup.restore.confirm.button"))
        # The restore ends with the vault locked, and the window shows it at once: the unlock form,
        # with what happened, and no screen left standing on the old vault's rows.
        self.wait_css('[data-testid="lock-unlock"] input[type="password"]', 180)
        self.assertEqual(self.s.execute("return document.querySelector('[data-testid=\"lock-notice\"]').textContent;"),
                         t("db.unlock.restored_notice"))
        self.assertEqual(self.s.execute("return document.querySelector('main.tv-content').children.length;"), 0)
        self.assertFalse(self.app.invoke("get_all_patients").ok, "the vault answers after the restore")
        self.shot("restore_locked")

        # The password set after the backup opens nothing; the backup's own does.
        self.fill('[data-testid="lock-unlock"] input[type="password"]', NEW_PASSWORD)
        self.press('[data-testid="lock-unlock"] button[type="submit"]')
        self.wait_css('[data-testid="lock-unlock"] [role="alert"]', 60)
        self.unlock_with(test_screens.PASSWORD)
        self.assertEqual(self.patient_names(), ["Camille AUBERT"])
        with open(kept, "rb") as f:
            self.assertEqual(f.read(), b"%PDF-1.4 the invoice as it was at the backup\n")
        self.assertEqual(os.listdir(invoices), [os.path.basename(kept)])
        self.route("/patients")
        self.s.wait_for(lambda: self.s.execute("return document.querySelectorAll('[data-testid=\"patient-row\"]').length;") == 1, 20,
                        what="one patient row")
        self.assertIn("AUBERT", self.s.execute("return document.querySelector('[data-testid=\"patient-row\"]').textContent;"))
        self.shot("restored_patients")

        self.assert_all_styled()

    def unlock_with(self, password):
        self.s.wait_for(lambda: self.present('[data-testid="lock-unlock"] input[type="password"]'), 30, what="lock form")
        self.fill('[data-testid="lock-unlock"] input[type="password"]', password)
        self.press('[data-testid="lock-unlock"] button[type="submit"]')
        self.unlocked()


class FrenchBackupScreensTest(_BackupScreensBase, unittest.TestCase):
    locale = "fr"


class EnglishBackupScreensTest(_BackupScreensBase, unittest.TestCase):
    locale = "en"


class FailedBackupStatusTest(_BackupScreensBase, unittest.TestCase):
    """An automatic backup that fails is shown in the backup tab, in French, until one succeeds."""

    locale = "fr"
    test_schedule_export_list_and_restore = None

    def test_failed_automatic_backup_is_shown_until_the_next_success(self):
        self.open_own_vault()
        mkw = os.environ["VANDRELIX_DB_PATH"] + ".mkw"
        os.rename(mkw, mkw + ".away")
        try:
            self.ok("trigger_backup")
            self.s.wait_for(lambda: self.ok("get_backup_status")["state"] == "error", 60, what="the failed backup in the status")
        finally:
            os.rename(mkw + ".away", mkw)
        self.assertEqual(self.ok("get_backup_status")["last_error"], "missing .mkw sidecar")
        self.open_backup_tab()
        self.wait_testid("backup-last-error")
        shown = self.s.execute("return document.querySelector('[data-testid=\"backup-last-error\"]').textContent;")
        self.assertEqual(
            shown,
            "Vos données n'ont pas été sauvegardées : missing .mkw sidecar. Une nouvelle tentative aura lieu automatiquement.",
        )
        self.shot("failed_backup")
        self.ok("trigger_backup")
        self.s.wait_for(lambda: self.ok("get_backup_status")["state"] == "idle", 60, what="the next backup succeeded")
        self.s.wait_for(lambda: not self.present('[data-testid="backup-last-error"]'), 30, what="the failure gone from the tab")
        self.assert_all_styled()


if __name__ == "__main__":
    unittest.main()
