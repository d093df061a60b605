"""Invoices through the real window, in French and in English, each on a vault of its own: the
settings billing tab saves the identity, the prefix and the numbering; "Prévisualiser la facture"
opens a PDF on the drawn road and on the LibreOffice road; two sessions billed from the patient page
on each road get consecutive numbers and files fact_… under ~/invoices/YEAR/MM whose text pdftotext
reads; a stale copy beside a referenced invoice is deleted when the vault is unlocked again.

The output-folder button's native folder dialog is the real GTK one, cancelled with xdotool: the
page keeps what it showed and the command answers null.

Opening goes through record_open.sh (run_e2e.py makes it the default program for PDFs and folders),
so nothing is really opened and the test reads what would have been.
"""

import datetime
import glob
import os
import shutil
import subprocess
import threading
import time
import unittest
import urllib.parse

import run_e2e
import test_screens
import test_tariffs
from test_screens import BLANK_PATIENT, PASSWORD


def opened_paths(record):
    """The local paths the application asked to open so far, in order."""
    with open(record, encoding="utf-8") as f:
        lines = [line.strip() for line in f if line.strip()]
    return [urllib.parse.unquote(urllib.parse.urlparse(u).path) if u.startswith("file://") else u for u in lines]


def visible_windows():
    """The ids of the display's mapped windows, whatever their name or class."""
    ids = set()
    for how in ("--name", "--class", "--classname"):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", how, "."], capture_output=True, text=True).stdout
        ids.update(out.split())
    return ids


def window_size(wid):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid], capture_output=True, text=True).stdout
    fields = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    return int(fields.get("WIDTH", 0)), int(fields.get("HEIGHT", 0))


def cancel_new_window(before, timeout_s=30):
    """Waits for a window that `before` does not hold (the native dialog), presses Escape in it and
    waits for it to go; answers the window's id, or None when none came."""
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        # A dialog's window, not a menu or tooltip that may come and go meanwhile.
        new = sorted(w for w in visible_windows() - before if min(window_size(w)) > 200)
        if new:
            for wid in new:
                subprocess.run(["xdotool", "windowfocus", "--sync", wid], capture_output=True, timeout=10)
                subprocess.run(["xdotool", "key", "--window", wid, "--clearmodifiers", "Escape"], capture_output=True, timeout=10)
                subprocess.run(["xdotool", "key", "--clearmodifiers", "Escape"], capture_output=True, timeout=10)
            while time.monotonic() < deadline and set(new) & visible_windows():
                time.sleep(0.2)
            return new[0]
        time.sleep(0.2)
    return None


# What the clean-up at unlock says of three old templates and one old copy.
CLEANUP_TEXTS = {
    "fr": ("3 fichiers de modèle temporaires supprimés", "1 ancienne copie de facture supprimée"),
    "en": ("3 temporary template files deleted", "1 old invoice copy deleted"),
}


def issue_dir(home=None):
    """The folder of the invoices issued now: the current UTC month under ~/invoices."""
    now = datetime.datetime.now(datetime.timezone.utc)
    return os.path.join(home or os.environ["HOME"], "invoices", f"{now.year}", f"{now.month:02d}")


def pdf_text(path):
    out = subprocess.run(["pdftotext", "-layout", path, "-"], capture_output=True, text=True, check=True).stdout
    return out.replace("\u00a0", " ").replace("\u202f", " ")


class _InvoiceScreensBase(test_tariffs._TariffScreensBase):
    # The walks of the other screen tests belong to their own modules.
    test_tariffs_payment_methods_dashboard_and_activity = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.record = os.environ["TOLVAREK_E2E_OPENED"]
        # This class's own desktop: the recording opener for PDFs and folders in its XDG folders.
        run_e2e.install_recording_opener(os.environ["XDG_DATA_HOME"], os.environ["XDG_CONFIG_HOME"], cls.record)

    def shot(self, name):
        type(self).count += 1
        for width, height in reversed(test_screens.SIZES):
            self.resize(width, height)
            for entry in self.s.execute(test_screens.UNSTYLED_JS):
                self.unstyled.setdefault(entry, []).append(name)
            path = os.path.join(self.shots, f"invoices_{self.count:02d}_{name}_{width}x{height}.png")
            subprocess.run(["import", "-window", self.window_id(), path], capture_output=True, check=True)

    def opened_since(self, before, timeout_s=60):
        self.s.wait_for(lambda: len(opened_paths(self.record)) > before, timeout_s, what="a file handed to the opener")
        return opened_paths(self.record)[before:]

    def toast(self, text, timeout_s=60):
        script = "return [...document.querySelectorAll('[data-sonner-toast]')].some((t) => t.textContent.includes(arguments[0]));"
        self.s.wait_for(lambda: self.s.execute(script, text), timeout_s, what=f"notice {text!r}")

    def start_vault(self):
        self.resize(1440, 900)
        self.assertEqual(self.open_lock_screen(self.locale, tours_done=True), "create")
        self.fill('[data-testid="lock-create"] input[name="password"]', PASSWORD)
        self.fill('[data-testid="lock-create"] input[name="confirm"]', PASSWORD)
        self.press('[data-testid="lock-create"] button[type="submit"]')
        self.unlocked()
        # The first-run wizard is not what this test is about: it is marked done.
        self.ok("mark_onboarding_complete")
        self.s.execute("location.reload();")
        self.app.wait_for_status("ready")
        self.unlock()

    def unlock(self):
        """After a reload the page asks for the password, or shows the frame of a vault still open."""
        frame_open = "const f = document.querySelector('[data-testid=\"frame\"]'); return !!f && f.dataset.locked === 'false';"
        self.s.wait_for(lambda: self.present('[data-testid="lock-unlock"] input[type="password"]') or self.s.execute(frame_open), 30, what="lock form or frame")
        if self.present('[data-testid="lock-unlock"] input[type="password"]'):
            self.fill('[data-testid="lock-unlock"] input[type="password"]', PASSWORD)
            self.press('[data-testid="lock-unlock"] button[type="submit"]')
        self.unlocked()

    def book(self, patient_id, tariff_id, starts):
        ids = []
        for i, start in enumerate(starts):
            session = self.ok("create_session", {"input": {
                "patient_id": patient_id, "date_start": start, "duration_min": 45, "modality": "in_person",
                "motive": "new_patient" if i == 0 and not self.booked_any else "follow_up", "status": "completed",
                "payment_status": "unpaid", "tariff_id": tariff_id, "payment_method": None}})
            type(self).booked_any = True
            ids.append(session["id"])
        # Booked behind the page's back: the page reads its lists afresh.
        self.s.execute("location.reload();")
        self.app.wait_for_status("ready")
        self.unlock()
        return ids

    def set_libreoffice(self, on):
        self.route("/settings?tab=billing")
        self.wait_testid("billing-settings")
        box = self.css('input[name="use_libreoffice"]')
        if self.s.execute("return arguments[0].checked;", {test_screens.ELEMENT_KEY: box}) != on:
            self.s.click(box)
        self.press('[data-testid="billing-save"]')
        self.s.wait_for(lambda: self.ok("get_invoice_settings")["use_libreoffice"] == on, 20, what="the road saved")

    def bill_patient(self, patient_id):
        """Bills every pending session of the patient from its billing tab; answers the recap's text."""
        self.route(f"/patients/{patient_id}")
        self.wait_testid("patient-page")
        self.s.click(next(iter(self.tab(self.T("patients.detail.tab.billing")).values())))
        self.click(self.T("patients.detail.billing.header.bill_all"), timeout_s=30)
        self.wait_testid("billing-prompt")
        self.shot("billing_prompt")
        self.press('[data-testid="billing-confirm"]')
        self.wait_testid("billing-recap", 180)
        self.shot("billing_recap")
        return self.s.execute("return document.querySelector('[data-testid=\"billing-recap\"]').textContent;")

    def tab(self, name):
        return self.s.wait_for(
            lambda: self.s.execute("return [...document.querySelectorAll('[role=\"tab\"]')].find((b) => b.textContent.trim() === arguments[0]) || null;", name),
            20, what=f"tab {name}")

    def close_dialog(self):
        self.escape('[role="dialog"]')
        self.s.wait_for(lambda: not self.present('[role="dialog"]'), 10, what="dialog closed")

    def invoice_files(self, session_ids):
        home = os.environ["HOME"]
        out = []
        for sid in session_ids:
            row = self.ok("get_session_profile", {"id": sid})
            self.assertEqual(row["billing_status"], "invoiced", row)
            stored = row["invoice_file_path"]
            out.append((row["invoice_number"], stored if os.path.isabs(stored) else os.path.join(home, stored)))
        return out

    def open_own_vault(self):
        """The class's vault, unlocked: created here when no test of the class has yet. The
        telemetry question is answered beforehand; this test is about other dialogs."""
        first_run = self.ok("check_database_state") == "first_run"
        tours = "".join(f"localStorage.setItem('tolvarek:tour:{n}:done', '1');" for n in ("global", "sessions", "patient", "activity"))
        self.s.execute(f"{tours} localStorage.setItem('tolvarek.telemetry.consent', 'denied');"
                       f"localStorage.setItem('tolvarek.locale', '{self.locale}'); location.reload();")
        self.app.wait_for_status("ready")
        self.resize(1440, 900)
        if first_run:
            self.wait_testid("lock-create")
            self.fill('[data-testid="lock-create"] input[name="password"]', PASSWORD)
            self.fill('[data-testid="lock-create"] input[name="confirm"]', PASSWORD)
            self.press('[data-testid="lock-create"] button[type="submit"]')
            self.unlocked()
            self.ok("mark_onboarding_complete")
            self.s.execute("location.reload();")
            self.app.wait_for_status("ready")
        self.unlock()

    def test_output_folder_dialog_cancelled(self):
        t = self.T
        if not shutil.which("xdotool"):
            self.fail("xdotool is missing (Debian xdotool)")
        self.open_own_vault()
        self.route("/settings?tab=billing")
        self.wait_testid("billing-settings")
        shown = "return document.querySelector('input[name=\"output_dir\"]').value;"
        default_dir = os.path.join(os.environ["HOME"], "invoices")
        self.s.wait_for(lambda: self.s.execute(shown) == default_dir, 20, what="the default folder shown")
        saved = self.ok("get_invoice_settings")["output_dir"]

        # The button opens the real folder dialog; cancelled, the page keeps what it showed.
        before = visible_windows()
        self.click(t("settings.billing.choose"))
        self.assertIsNotNone(cancel_new_window(before), "no folder dialog came up")
        self.s.execute_async("const done = arguments[0]; setTimeout(done, 500);")
        self.assertEqual(self.s.execute(shown), default_dir)
        self.assertFalse(self.find("button", t("settings.billing.reset")), "a folder was taken from a cancelled dialog")
        self.assertEqual(self.ok("get_invoice_settings")["output_dir"], saved)

        # The command's own answer to a cancelled dialog is null, not a failure.
        before = visible_windows()
        dismissed = []
        closer = threading.Thread(target=lambda: dismissed.append(cancel_new_window(before)))
        closer.start()
        reply = self.app.invoke("pick_output_folder")
        closer.join()
        self.assertIsNotNone(dismissed[0], "no folder dialog came up")
        self.assertTrue(reply.ok, reply.error)
        self.assertIsNone(reply.value)

    def test_billing_settings_previews_both_roads_and_cleanup(self):
        t = self.T
        if not shutil.which("pdftotext"):
            self.fail("pdftotext is missing (Debian poppler-utils)")
        self.booked_any = False
        type(self).booked_any = False
        self.start_vault()

        # The billing tab: the identity saved by its own card, then the prefix with the numbering
        # scheme by theirs.
        self.route("/settings?tab=billing")
        self.wait_testid("billing-settings")
        self.wait_testid("invoice-numbering")
        prefix_before = self.ok("get_invoice_settings")["invoice_prefix"]
        self.fill('input[name="invoice_prefix"]', "FA")
        self.fill('input[name="display_name"]', "Léa Fontaine")
        self.fill('input[name="professional_title"]', "Psychologue clinicienne")
        self.fill('input[name="structure_name"]', "Cabinet des Tilleuls")
        self.shot("billing_tab")
        self.press('[data-testid="billing-appearance-save"]')
        self.toast(t("settings.billing.save_success"))
        saved = self.ok("get_invoice_settings")
        self.assertEqual((saved["invoice_prefix"], saved["display_name"], saved["structure_name"]), (prefix_before, "Léa Fontaine", "Cabinet des Tilleuls"))
        year = datetime.datetime.now(datetime.timezone.utc).year
        self.s.wait_for(lambda: self.s.execute("return document.querySelector('[data-testid=\"invoice-numbering-preview\"]').textContent;") == f"FA-{year}-0001",
                        20, what="the numbering preview")
        self.fill('input[name="numberingPadding"]', "3")
        self.fill('input[name="numberingNext"]', "41")
        self.s.wait_for(lambda: self.s.execute("return document.querySelector('[data-testid=\"invoice-numbering-preview\"]').textContent;") == f"FA-{year}-041",
                        20, what="the numbering preview after the edit")
        self.press('[data-testid="invoice-numbering-save"]')
        self.toast(t("settings.invoice_numbering.saved"))
        numbering = self.ok("get_invoice_numbering")
        self.assertEqual((numbering["format"], numbering["padding"], numbering["current_next_number"]), ("YEAR_SEQ", 3, 41))
        self.assertEqual(self.ok("get_invoice_settings")["invoice_prefix"], "FA")

        # No online account: the practitioner card takes the identity, refusing a wrong SIRET key.
        self.wait_testid("practitioner-identity")
        self.fill('input[name="identity_siren"]', "732 829 320 00075")
        self.fill('input[name="identity_rpps"]', "10001234567")
        self.fill('input[name="identity_adeli"]', "759 312 345")
        self.fill('input[name="identity_address_line1"]', "12 rue des Lilas")
        self.fill('input[name="identity_postcode"]', "75011")
        self.fill('input[name="identity_city"]', "Paris")
        self.press('[data-testid="identity-save"]')
        self.s.wait_for(lambda: self.s.execute("return document.querySelector('input[name=\"identity_siren\"]').getAttribute('aria-invalid');") == "true",
                        20, what="the SIRET refused on its field")
        self.assertIsNone(self.ok("get_practitioner_identity")["local"]["siren"])
        self.shot("identity_refused")
        self.fill('input[name="identity_siren"]', "732 829 320 00074")
        self.press('[data-testid="identity-save"]')
        self.toast(t("settings.billing.identity.saved"))
        identity = self.ok("get_practitioner_identity")
        self.assertEqual((identity["local"]["siren"], identity["local"]["adeli"], identity["complete"]), ("73282932000074", "759312345", True))

        # "Prévisualiser la facture" on the drawn road: a PDF in the preview folder, opened.
        before = len(opened_paths(self.record))
        self.press('[data-testid="billing-preview"]')
        self.toast(t("settings.billing.preview_success"))
        drawn_preview = self.opened_since(before)[-1]
        self.assertTrue(drawn_preview.endswith(".pdf"), drawn_preview)
        self.assertIn("Léa Fontaine", pdf_text(drawn_preview))
        self.assertIn(f"FA-{year}-041", pdf_text(drawn_preview))
        for printed in ("SIRET : 73282932000074", "N° RPPS : 10001234567", "N° ADELI : 759312345", "12 rue des Lilas", "75011 Paris"):
            self.assertIn(printed, pdf_text(drawn_preview))
        self.shot("billing_preview_drawn")

        # The same on the LibreOffice road.
        self.set_libreoffice(True)
        before = len(opened_paths(self.record))
        self.press('[data-testid="billing-preview"]')
        self.toast(t("settings.billing.preview_success"), 180)
        template_preview = self.opened_since(before, 180)[-1]
        self.assertTrue(template_preview.endswith(".pdf"), template_preview)
        self.assertIn("Fictif", pdf_text(template_preview))
        for printed in ("SIRET : 73282932000074", "N° RPPS : 10001234567", "N° ADELI : 759312345", "12 rue des Lilas", "75011 Paris"):
            self.assertIn(printed, pdf_text(template_preview))
        self.assertEqual(self.ok("get_invoice_numbering")["current_next_number"], 41, "a preview consumes no number")

        # A patient with four sessions at the onboarding-less vault's own tariff.
        tariff = self.ok("create_tariff", {"input": {"label": "Séance individuelle", "invoice_label": None, "amount": 60.0, "amount_minor": 6000,
                                                     "currency": "EUR", "is_active": True, "is_cancellation": False, "is_default": True}})
        patient = self.ok("create_patient", {"input": {**BLANK_PATIENT, "first_name": "Camille", "last_name": "Aubert", "email": "camille@example.org"}})
        # Each invoice goes to the folder of the month it is issued in, whatever its session's date.
        final_dir = issue_dir()

        # Drawn road: two sessions, two consecutive numbers.
        self.set_libreoffice(False)
        drawn = self.book(patient["id"], tariff["id"], ["2026-03-02T10h00", "2026-03-09T10h00"])
        recap = self.bill_patient(patient["id"])
        self.assertIn(self.Tn("sessions.actions.bill_success", 2), recap)
        files = self.invoice_files(drawn)
        self.assertEqual([n for n, _ in files], [f"FA-{year}-041", f"FA-{year}-042"])
        for number, path in files:
            self.assertEqual(os.path.dirname(path), final_dir)
            self.assertTrue(os.path.basename(path).startswith(f"fact_{number}_"), path)
            text = pdf_text(path)
            self.assertIn(number, text)
            self.assertIn("Camille AUBERT", text)  # names are stored in capitals
            self.assertIn("60,00 €", text)
        # The recap shows the first invoice inside the window.
        self.click(t("sessions.billing_recap.preview_first"))
        self.wait_testid("billing-recap-frame", 60)
        self.shot("billing_recap_inline")
        self.close_dialog()

        # Template road: two more sessions, the next two numbers.
        self.set_libreoffice(True)
        templated = self.book(patient["id"], tariff["id"], ["2026-03-16T10h00", "2026-03-23T10h00"])
        self.bill_patient(patient["id"])
        files = self.invoice_files(templated)
        self.assertEqual([n for n, _ in files], [f"FA-{year}-043", f"FA-{year}-044"])
        for number, path in files:
            self.assertEqual(os.path.dirname(path), final_dir)
            self.assertTrue(os.path.basename(path).startswith(f"fact_{number}_"), path)
            self.assertIn(number, pdf_text(path))
            self.assertIn("AUBERT", pdf_text(path))
            # The same French amount as the drawn road's, and no filled template beside the PDF.
            self.assertIn("60,00 €", pdf_text(path))
            self.assertNotIn("60.00", pdf_text(path))
            self.assertFalse(os.path.exists(os.path.splitext(path)[0] + ".fodt"))
        self.assertEqual(glob.glob(os.path.join(final_dir, "*.fodt")), [])
        self.close_dialog()

        # A stale copy beside a referenced invoice goes at the next unlock.
        number, path = self.invoice_files(drawn[:1])[0]
        stem = os.path.splitext(path)[0]
        copy = f"{stem}_20260101_120000.pdf"
        shutil.copyfile(path, copy)
        # And three filled templates, as an older version of the LibreOffice road left them.
        templates = [os.path.join(final_dir, f"fact_FA-{year}-00{n}_20260302.fodt") for n in (1, 2, 3)]
        for template in templates:
            with open(template, "w", encoding="utf-8") as f:
                f.write("<office:document/>")
        self.ok("lock_database")
        self.s.execute("location.reload();")
        self.app.wait_for_status("ready")
        self.unlock()
        # The toast says what went, kind by kind.
        self.toast(CLEANUP_TEXTS[self.locale][0])
        self.toast(CLEANUP_TEXTS[self.locale][1])
        self.shot("cleanup_toasts")
        self.assertFalse(any(os.path.exists(template) for template in templates))
        self.assertFalse(os.path.exists(copy))
        self.assertTrue(os.path.exists(path))
        self.assertEqual(glob.glob(os.path.join(final_dir, "*_20260101_120000.pdf")), [])

        self.assert_all_styled()


def picture(path, width, height, fmt):
    """A gradient picture written by ImageMagick in the given format."""
    subprocess.run(["convert", "-size", f"{width}x{height}", "gradient:navy-gold", "-alpha", "off", f"{fmt}:{path}"], check=True)


def independent_checks(test, path):
    """qpdf finds no fault, every font is embedded; answers (pages, font names, image rows)."""
    subprocess.run(["qpdf", "--check", path], capture_output=True, text=True, check=True)
    rows = subprocess.run(["pdffonts", path], capture_output=True, text=True, check=True).stdout.strip().splitlines()[2:]
    for row in rows:
        test.assertEqual(row.split()[-5], "yes", row)
    info = subprocess.run(["pdfinfo", path], capture_output=True, text=True, check=True).stdout
    images = subprocess.run(["pdfimages", "-list", path], capture_output=True, text=True, check=True).stdout.strip().splitlines()[2:]
    pages = int(next(line.split()[1] for line in info.splitlines() if line.startswith("Pages:")))
    return pages, [row.split()[0] for row in rows], images


class DrawnInvoiceScriptsTest(_InvoiceScreensBase, unittest.TestCase):
    """The drawn road in the real window: a JPEG logo and a WebP signature, a patient named in
    Chinese and Arabic, a practitioner whose title and address take two lines. One page, the Noto
    fonts embedded, both pictures drawn, and the invoice and the preview readable by their owner only."""

    locale = "fr"
    test_billing_settings_previews_both_roads_and_cleanup = None
    test_output_folder_dialog_cancelled = None

    def test_drawn_invoice_prints_any_name_and_picture_on_one_private_page(self):
        for tool in ("qpdf", "pdffonts", "pdfinfo", "pdfimages", "convert"):
            if not shutil.which(tool):
                self.fail(f"{tool} is missing (Debian qpdf, poppler-utils, imagemagick)")
        type(self).booked_any = False
        self.open_own_vault()
        home = os.environ["HOME"]
        logo, signature = os.path.join(home, "logo.jpg"), os.path.join(home, "signature.webp")
        picture(logo, 300, 300, "jpeg")
        picture(signature, 820, 345, "webp")
        record = self.ok("get_invoice_settings")
        record.pop("smtp_password_set", None)
        record.update({"use_libreoffice": False, "logo_path": logo, "signature_path": signature, "display_name": "Mme Marie-Hélène Delacroix-Fontaine",
                       "professional_title": "Psychologue clinicienne, psychothérapeute et neuropsychologue diplômée",
                       "structure_name": "Cabinet de psychologie des Tilleuls", "open_invoice_after_generate": False})
        self.ok("update_invoice_settings", {"settings": record})
        tariff = self.ok("create_tariff", {"input": {"label": "Séance de psychothérapie individuelle d'accompagnement et de suivi", "invoice_label": None,
                                                     "amount": 60.0, "amount_minor": 6000, "currency": "EUR", "is_active": True,
                                                     "is_cancellation": False, "is_default": True}})
        patient = self.ok("create_patient", {"input": {**BLANK_PATIENT, "first_name": "小明", "last_name": "العلي", "email": "xm@example.org"}})
        sessions = self.book(patient["id"], tariff["id"], ["2026-03-04T10h00"])
        recap = self.bill_patient(patient["id"])
        self.assertIn(self.Tn("sessions.actions.bill_success", 1), recap)
        [(number, path)] = self.invoice_files(sessions)
        pages, fonts, images = independent_checks(self, path)
        self.assertEqual(pages, 1)
        # The logo and the signature (a WebP comes as PNG with its transparency as a soft mask).
        drawn = [row for row in images if row.split()[2] == "image"]
        self.assertEqual(len(drawn), 2, images)
        self.assertRegex(drawn[0], r"\bjpeg\b")
        for face in ("Carlito", "NotoSansCJKsc", "NotoSansArabic"):
            self.assertTrue(any(face in name for name in fonts), (face, fonts))
        text = pdf_text(path)
        self.assertIn(number, text)
        self.assertIn("小明", text)
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)
        self.close_dialog()

        # The settings preview lands in the private folder, as private as the invoice.
        self.route("/settings?tab=billing")
        self.wait_testid("billing-settings")
        before = len(opened_paths(self.record))
        self.press('[data-testid="billing-preview"]')
        preview = self.opened_since(before)[-1]
        self.assertEqual(independent_checks(self, preview)[0], 1)
        self.assertEqual(os.stat(preview).st_mode & 0o777, 0o600)


class FrenchInvoiceScreensTest(_InvoiceScreensBase, unittest.TestCase):
    locale = "fr"


class FrenchBillingRulesTest(_InvoiceScreensBase, unittest.TestCase):
    """On a vault of its own: the walk books and bills, which the settings walk must not see."""

    locale = "fr"
    test_billing_settings_previews_both_roads_and_cleanup = None
    test_output_folder_dialog_cancelled = None

    def test_billing_rules_walk_in_french(self):
        """A session still ahead is neither offered nor issued, by the page or by either command; an
        ADELI and a SIREN print under their own names on both roads' PDFs, with French amounts and
        no HT/TTC, filed under the month of issue."""
        t = self.T
        if not shutil.which("pdftotext"):
            self.fail("pdftotext is missing (Debian poppler-utils)")
        type(self).booked_any = False
        self.start_vault()
        # The identity through its card: an ADELI typed as the RPPS is refused on that field, and
        # saved in the ADELI field of its own.
        self.route("/settings?tab=billing")
        self.wait_testid("practitioner-identity")
        self.fill('input[name="identity_siren"]', "732 829 320")
        self.fill('input[name="identity_rpps"]', "123456789")
        self.fill('input[name="identity_address_line1"]', "12 rue des Lilas")
        self.fill('input[name="identity_postcode"]', "75011")
        self.fill('input[name="identity_city"]', "Paris")
        self.press('[data-testid="identity-save"]')
        invalid = "return document.querySelector('input[name=\"identity_' + arguments[0] + '\"]').getAttribute('aria-invalid');"
        self.s.wait_for(lambda: self.s.execute(invalid, "rpps") == "true", 20, what="the ADELI refused as an RPPS")
        card_text = self.s.execute("return document.querySelector('[data-testid=\"practitioner-identity\"]').textContent;")
        self.assertIn("Saisissez un numéro RPPS de 11 chiffres.", card_text)
        self.assertIsNone(self.ok("get_practitioner_identity")["local"]["siren"])
        self.shot("rules_identity_adeli_refused_as_rpps")
        # Emptied as the practitioner does it, key by key: the page hears each one.
        rpps = self.css('input[name="identity_rpps"]')
        self.s.send_keys(rpps, "\ue003" * 12)
        self.s.wait_for(lambda: self.s.execute("return arguments[0].value;", {test_screens.ELEMENT_KEY: rpps}) == "", 5, what="the RPPS field emptied")
        self.fill('input[name="identity_adeli"]', "123 456 789")
        self.press('[data-testid="identity-save"]')
        self.toast(t("settings.billing.identity.saved"))
        identity = self.ok("get_practitioner_identity")["local"]
        self.assertEqual((identity["siren"], identity["rpps"], identity["adeli"]), ("732829320", None, "123456789"))
        self.assertIsNone(self.s.execute(invalid, "rpps"))
        self.shot("rules_identity_adeli_saved")
        tariff = self.ok("create_tariff", {"input": {"label": "Séance individuelle", "invoice_label": None, "amount": 60.0, "amount_minor": 6000,
                                                     "currency": "EUR", "is_active": True, "is_cancellation": False, "is_default": True}})
        patient = self.ok("create_patient", {"input": {**BLANK_PATIENT, "first_name": "Inès", "last_name": "Garnier", "email": "ines@example.org"}})
        [held] = self.book(patient["id"], tariff["id"], ["2026-03-02T10h00"])
        ahead_day = datetime.date.today() + datetime.timedelta(days=9)
        ahead = self.ok("create_session", {"input": {
            "patient_id": patient["id"], "date_start": f"{ahead_day.isoformat()}T10h00", "duration_min": 45, "modality": "in_person",
            "motive": "follow_up", "status": "to_do", "payment_status": "unpaid", "tariff_id": tariff["id"], "payment_method": None}})["id"]
        counter = self.ok("get_invoice_numbering")["current_next_number"]

        # Neither command issues a number for the session ahead, whichever road asks.
        for command, args in (("generate_invoices", {"sessionIds": [held, ahead], "mode": "final"}),
                              ("prepare_invoice_data", {"sessionIds": [ahead], "mode": "final"})):
            reply = self.app.invoke(command, args)
            self.assertFalse(reply.ok, command)
            self.assertIn(f"La séance du {ahead_day.strftime('%d/%m/%Y')} n'a pas encore eu lieu", str(reply.error))
        self.assertEqual(self.ok("get_invoice_numbering")["current_next_number"], counter)
        self.assertIsNone(self.ok("get_session_profile", {"id": held})["invoice_number"])
        self.assertEqual(glob.glob(os.path.join(os.environ["HOME"], "invoices", "**", "*.pdf"), recursive=True), [])

        # The page: no "Facturer" on the card of the session ahead; the prompt lists it as left out.
        self.reload_page()
        self.route(f"/patients/{patient['id']}")
        self.wait_testid("patient-page")
        self.s.click(next(iter(self.tab(t("patients.detail.tab.billing")).values())))
        card = f'[data-testid="invoice-card-{ahead}"]'
        self.wait_testid(f"invoice-card-{ahead}")
        bill_label = t("patients.detail.billing.invoice.action.bill")
        offered = "return [...document.querySelectorAll(arguments[0] + ' button')].some((b) => b.textContent.trim() === arguments[1]);"
        self.assertFalse(self.s.execute(offered, card, bill_label), "a session ahead is offered to bill")
        self.assertTrue(self.s.execute(offered, f'[data-testid="invoice-card-{held}"]', bill_label))
        self.click(t("patients.detail.billing.header.bill_all"), timeout_s=30)
        self.wait_testid("billing-prompt")
        prompt = self.s.execute("return document.querySelector('[role=\"dialog\"]').textContent;").replace("\u00a0", " ").replace("\u202f", " ")
        self.assertIn(t("sessions.billing_prompt.preflight.not_yet_held_title").replace("{count}", "1"), prompt)
        self.assertIn(t("sessions.billing_prompt.preflight.billable_title").replace("{count}", "1"), prompt)
        self.assertIn("60,00 €", prompt)
        self.shot("rules_prompt_ahead_left_out")
        self.press('[data-testid="billing-confirm"]')
        self.wait_testid("billing-recap", 180)
        self.close_dialog()
        self.assertIsNone(self.ok("get_session_profile", {"id": ahead})["invoice_number"])
        [(number, path)] = self.invoice_files([held])
        self.assertEqual(os.path.dirname(path), issue_dir())
        drawn = pdf_text(path)

        # The template road bills the next held session: its PDF prints the same way.
        self.set_libreoffice(True)
        [later] = self.book(patient["id"], tariff["id"], ["2026-03-09T10h00"])
        self.route(f"/patients/{patient['id']}")
        self.wait_testid("patient-page")
        self.s.click(next(iter(self.tab(t("patients.detail.tab.billing")).values())))
        self.click(t("patients.detail.billing.header.bill_all"), timeout_s=30)
        self.wait_testid("billing-prompt")
        self.shot("rules_prompt_template_road")
        self.press('[data-testid="billing-confirm"]')
        self.wait_testid("billing-recap", 180)
        self.close_dialog()
        self.assertIsNone(self.ok("get_session_profile", {"id": ahead})["invoice_number"])
        [(_, template_path)] = self.invoice_files([later])
        self.assertEqual(os.path.dirname(template_path), issue_dir())

        # Both roads' PDFs, read back: the identifiers under their names, French amounts, a note.
        for road, text in (("drawn", drawn), ("template", pdf_text(template_path))):
            for printed in ("Note d'honoraires", "SIREN : 732829320", "N° ADELI : 123456789", "60,00 €", "Montant", "Total",
                            "article 261-4-1° du Code général des impôts"):
                self.assertIn(printed, text, road)
            for absent in ("SIRET", "RPPS", "TTC", " HT", "60.00"):
                self.assertNotIn(absent, text, road)
        self.assert_all_styled()

    def reload_page(self):
        self.s.execute("location.reload();")
        self.app.wait_for_status("ready")
        self.unlock()


class EnglishInvoiceScreensTest(_InvoiceScreensBase, unittest.TestCase):
    locale = "en"


if __name__ == "__main__":
    unittest.main()
