"""Invoice and patient e-mail through the real window, in French and in English, against the SMTP
listeners of fake_smtp.py on 127.0.0.1 (Debian's aiosmtpd): the mail server tab saves and tests each
security mode, and reports a certificate for another name as a failure; three ticked sessions of two
patients open the send assistant, whose preview shows a patient's e-mail, and the queue panel
follows the confirmed job to "Envoi terminé (2/2)."; the missing-address dialog and the patient
e-mail dialog send; the messages received carry the MIME tree, the headers and the invoices' bytes;
the session's history lists its delivery.

The application trusts the listeners' test CA through SSL_CERT_FILE, set before it starts.
"""

import hashlib
import json
import os
import subprocess
import tempfile
import unittest

import test_invoices
import test_screens
from test_screens import BLANK_PATIENT, ELEMENT_KEY

HERE = os.path.dirname(os.path.abspath(__file__))

# The visible controls a selector names whose text (or aria-label) starts with a prefix.
VISIBLE_JS = """
const [selector, prefix] = arguments;
return [...document.querySelectorAll(selector)].filter((el) => el.getClientRects().length > 0 &&
  ((el.getAttribute("aria-label") || el.textContent || "").trim().startsWith(prefix)));
"""
# The "more actions" button of the visible table row that shows a text.
ROW_MENU_JS = """
const [text, label] = arguments;
const row = [...document.querySelectorAll("tbody tr")].find((r) => r.getClientRects().length > 0 && r.textContent.includes(text));
const button = row && row.querySelector(`button[aria-label="${label}"]`);
if (button) button.scrollIntoView({ block: "center" });
return button || null;
"""
MENU_ITEM_JS = """
const item = [...document.querySelectorAll('[role="menuitem"]')].find((m) => m.textContent.trim() === arguments[0]);
return item || null;
"""


class _EmailScreensBase(test_invoices._InvoiceScreensBase):
    # The invoice walks belong to their own module.
    test_output_folder_dialog_cancelled = None
    test_billing_settings_previews_both_roads_and_cleanup = None

    @classmethod
    def setUpClass(cls):
        cls.smtp_dir = tempfile.mkdtemp(prefix=f"smtp-{cls.locale}-", dir=os.environ.get("TOLVAREK_E2E_SANDBOX"))
        cls.smtp = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "fake_smtp.py"), "--dir", cls.smtp_dir],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        cls.info = json.loads(cls.smtp.stdout.readline())
        cls.saved_cert = os.environ.get("SSL_CERT_FILE")
        os.environ["SSL_CERT_FILE"] = cls.info["ca"]
        super().setUpClass()
        # The e-mail texts live beside the e-mail pieces every sending screen shares.
        with open(os.path.join(HERE, "..", "..", "ui", "src", "shared", "email", "locales", f"{cls.locale}.json"), encoding="utf-8") as f:
            cls.t = {**cls.t, **json.load(f)}

    @classmethod
    def tearDownClass(cls):
        try:
            super().tearDownClass()
        finally:
            if cls.saved_cert is None:
                os.environ.pop("SSL_CERT_FILE", None)
            else:
                os.environ["SSL_CERT_FILE"] = cls.saved_cert
            cls.smtp.stdin.close()
            try:
                cls.smtp.wait(10)
            except subprocess.TimeoutExpired:
                cls.smtp.kill()

    def shot(self, name):
        type(self).count += 1
        for width, height in reversed(test_screens.SIZES):
            self.resize(width, height)
            for entry in self.s.execute(test_screens.UNSTYLED_JS):
                self.unstyled.setdefault(entry, []).append(name)
            path = os.path.join(self.shots, f"email_{self.count:02d}_{name}_{width}x{height}.png")
            subprocess.run(["import", "-window", self.window_id(), path], capture_output=True, check=True)
        self.resize(1440, 900)

    # -- helpers -----------------------------------------------------------------------------------

    def toast(self, text, timeout_s=60):
        script = "return [...document.querySelectorAll('[data-sonner-toast]')].map((t) => t.textContent);"
        try:
            self.s.wait_for(lambda: any(text in shown for shown in self.s.execute(script)), timeout_s, what=f"notice {text!r}")
        except AssertionError as error:
            raise AssertionError(f"{error}; notices shown: {self.s.execute(script)!r}") from None

    def messages(self):
        folder = os.path.join(self.smtp_dir, "messages")
        if not os.path.isdir(folder):
            return []
        out = []
        for name in sorted(os.listdir(folder)):
            if name.endswith(".json"):
                with open(os.path.join(folder, name), encoding="utf-8") as f:
                    out.append(json.load(f))
        return out

    def wait_messages(self, count, timeout_s=90):
        self.s.wait_for(lambda: len(self.messages()) >= count, timeout_s, what=f"{count} messages received")
        return self.messages()

    def book_for(self, patient_id, tariff_id, starts):
        """Completed sessions of one new patient, the first one its first visit."""
        return [self.ok("create_session", {"input": {
            "patient_id": patient_id, "date_start": start, "duration_min": 45, "modality": "in_person",
            "motive": "new_patient" if i == 0 else "follow_up", "status": "completed",
            "payment_status": "unpaid", "tariff_id": tariff_id, "payment_method": None}})["id"] for i, start in enumerate(starts)]

    def toast_gone(self, text, timeout_s=20):
        script = "return [...document.querySelectorAll('[data-sonner-toast]')].some((t) => t.textContent.includes(arguments[0]));"
        self.s.wait_for(lambda: not self.s.execute(script, text), timeout_s, what=f"notice {text!r} gone")

    def press_button(self, testid):
        # The embedding worker's notices come and go over the window's bottom right corner, where
        # these buttons may sit: the button is pressed through the page rather than at a point.
        el = self.css(f'[data-testid="{testid}"]')
        self.s.execute("arguments[0].scrollIntoView({ block: 'center' }); arguments[0].click();", {ELEMENT_KEY: el})

    def set_field(self, testid, value):
        self.fill(f'[data-testid="{testid}"]', value)

    def choose(self, testid, value):
        # React reads a select's change through the native setter.
        self.s.execute(
            "const s = arguments[0]; const set = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set;"
            "set.call(s, arguments[1]); s.dispatchEvent(new Event('change', { bubbles: true }));",
            {ELEMENT_KEY: self.css(f'[data-testid="{testid}"]')}, value)

    def settings_record(self):
        record = self.ok("get_invoice_settings")
        record.pop("smtp_password_set", None)
        return record

    def visible(self, selector, prefix):
        return [next(iter(e.values())) for e in self.s.execute(VISIBLE_JS, selector, prefix)]

    # -- the walk ----------------------------------------------------------------------------------

    def test_mail_settings_assistant_queue_and_dialogs(self):
        t = self.T
        ports = self.info["ports"]
        type(self).booked_any = False
        self.start_vault()

        # The mail server tab: each security mode tested as typed against its listener, nothing saved.
        self.route("/settings?tab=smtp")
        self.wait_testid("smtp-settings")
        self.choose("smtp-provider", "yahoo")
        self.s.wait_for(lambda: self.s.execute("return document.querySelector('[data-testid=\"smtp-port\"]').value;") == "465", 10, what="Yahoo's port")
        self.shot("smtp_tab_preset")
        self.choose("smtp-provider", "custom")
        self.set_field("smtp-host", "127.0.0.1")
        self.set_field("smtp-from", "cabinet@example.org")
        self.set_field("smtp-username", self.info["user"])
        self.set_field("smtp-password", self.info["password"])
        for mode, port in (("starttls", ports["starttls"]), ("ssl_tls", ports["tls"]), ("none", ports["plain"])):
            self.choose("smtp-security", mode)
            self.set_field("smtp-port", str(port))
            self.press_button("smtp-test")
            self.toast(t("settings.smtp.test.success"), 60)
            self.assertNotEqual(self.ok("get_invoice_settings")["smtp_host"], "127.0.0.1", "a test saved the form")
            self.toast_gone(t("settings.smtp.test.success"))
        # A certificate for another name fails the test, worded in French with the backend's text
        # behind "Détails".
        self.choose("smtp-security", "starttls")
        self.set_field("smtp-port", str(ports["wrongname"]))
        self.press_button("smtp-test")
        self.toast(t("settings.smtp.test.error"), 60)
        self.wait_text(t("email.error.tls_failed"))
        self.shot("smtp_tab_test_failed")
        # Back to the plain listener for the sends.
        self.choose("smtp-security", "none")
        self.set_field("smtp-port", str(ports["plain"]))
        self.press_button("smtp-save")
        self.toast(t("settings.smtp.save_success"))
        saved = self.ok("get_invoice_settings")
        self.assertEqual((saved["smtp_security"], saved["smtp_port"], saved["smtp_host"]), ("none", ports["plain"], "127.0.0.1"))
        self.assertTrue(saved["smtp_password_set"])
        self.assertEqual(len(self.messages()), 0, "a test sent a message")

        self.route("/settings?tab=email_templates")
        self.wait_testid("email-templates")
        self.shot("templates_tab")

        # Two patients with three invoiced sessions, and one without an address.
        tariff = self.ok("create_tariff", {"input": {"label": "Séance", "invoice_label": None, "amount": 60.0, "amount_minor": 6000,
                                                     "currency": "EUR", "is_active": True, "is_cancellation": False, "is_default": True}})
        camille = self.ok("create_patient", {"input": {**BLANK_PATIENT, "first_name": "Camille", "last_name": "Aubert", "email": "camille@example.org"}})
        elise = self.ok("create_patient", {"input": {**BLANK_PATIENT, "first_name": "Élise", "last_name": "Berthier", "email": "elise@example.org"}})
        noor = self.ok("create_patient", {"input": {**BLANK_PATIENT, "first_name": "Noor", "last_name": "Zerbib"}})
        sessions_c = self.book_for(camille["id"], tariff["id"], ["2026-03-02T10h00", "2026-03-09T10h00"])
        sessions_e = self.book_for(elise["id"], tariff["id"], ["2026-03-03T10h00"])
        sessions_n = self.book_for(noor["id"], tariff["id"], ["2026-03-04T10h00"])
        record = self.settings_record()
        record["use_libreoffice"] = True
        self.ok("update_invoice_settings", {"settings": record})
        issued = sessions_c + sessions_e + sessions_n
        result = self.ok("generate_invoices", {"sessionIds": issued, "mode": "final"})
        self.assertEqual(result["generated_count"], 4, result)
        files = dict(zip(issued, self.invoice_files(issued)))
        self.s.execute("location.reload();")
        self.app.wait_for_status("ready")
        self.unlock()

        # The sessions list: three ticked sessions open the assistant, one e-mail per patient.
        self.route("/sessions")
        self.wait_testid("session-row", 60)
        self.s.wait_for(lambda: len(self.visible('input[type="checkbox"]', t("sessions.select_row").split("{")[0])) >= 4, 20, what="four rows")
        # Every visible session row but Noor's.
        boxes = self.s.execute(
            "return [...document.querySelectorAll('tbody tr')].filter((r) => r.getClientRects().length > 0 && !r.textContent.toLowerCase().includes('zerbib'))"
            ".map((r) => r.querySelector('input[type=\"checkbox\"]')).filter(Boolean);")
        self.assertEqual(len(boxes), 3)
        for box in boxes:
            self.s.click(next(iter(box.values())))
        self.press_button("sessions-bulk-email")
        self.wait_testid("email-assistant", 30)
        self.wait_text(t("sessions.email_assistant.selected_count").replace("{count}", "3"))
        self.shot("assistant")
        preview = self.s.wait_for(lambda: self.s.execute(
            f"const r = document.querySelector('[data-testid=\"email-plan-row-{camille['id']}\"]'); return r && r.querySelector('button');"), 20, what="preview button")
        self.s.click(next(iter(preview.values())))
        self.wait_testid("email-preview", 30)
        text = self.s.execute("return document.querySelector('[data-testid=\"email-preview\"]').textContent;")
        self.assertIn("camille@example.org", text)
        self.assertIn(t("settings.smtp.templates.body_multiple"), text)
        self.shot("assistant_preview")
        # Closing the preview leaves the assistant open beneath it.
        close = self.s.execute(
            "const d = document.querySelector('[data-testid=\"email-preview\"]').closest('[role=\"dialog\"]');"
            "return d.querySelector(`button[aria-label=\"${arguments[0]}\"]`);", t("components.dialog.close"))
        self.s.click(next(iter(close.values())))
        self.s.wait_for(lambda: not self.has_testid("email-preview"), 10, what="the preview closed")
        self.wait_testid("email-assistant")
        self.press_button("email-assistant-confirm")
        self.toast(t("sessions.actions.send_email_queued"))
        self.wait_testid("email-queue")
        self.shot("queue_running")
        done = t("sessions.email_queue.completed").replace("{sent}", "2").replace("{total}", "2")
        self.toast(done, 120)
        self.shot("queue_done")

        # What arrived: Camille's two invoices in one e-mail, Élise's one in another.
        got = self.wait_messages(2)
        by_rcpt = {tuple(m["rcpt_tos"]): m for m in got}
        self.assertEqual(set(by_rcpt), {("camille@example.org",), ("elise@example.org",)})
        for rcpt, sids in ((("camille@example.org",), sessions_c), (("elise@example.org",), sessions_e)):
            m = by_rcpt[rcpt]
            self.assertEqual(m["listener"], "plain")
            self.assertEqual(m["login"], self.info["user"])
            self.assertIn("cabinet@example.org", m["headers"]["From"])
            self.assertIn(rcpt[0], m["headers"]["To"])
            self.assertIn("Date", m["header_names"])
            self.assertEqual(m["tree"][0]["content_type"], "multipart/mixed")
            self.assertIn("multipart/alternative", [n["content_type"] for n in m["tree"]])
            pdfs = [leaf for leaf in m["leaves"] if leaf["content_type"] == "application/pdf"]
            self.assertEqual(len(pdfs), len(sids))
            expected = {}
            for sid in sids:
                number, path = files[sid]
                with open(path, "rb") as f:
                    blob = f.read()
                expected[os.path.basename(path)] = (len(blob), hashlib.sha256(blob).hexdigest(), "attachment")
            self.assertEqual({leaf["filename"]: (leaf["size"], leaf["sha256"], leaf["disposition"]) for leaf in pdfs}, expected)
            texts = [leaf["text"] for leaf in m["leaves"] if leaf["content_type"] == "text/plain"]
            self.assertTrue(texts and m["headers"]["Subject"], m)
            # Python's e-mail package in strict mode takes it, and no line is over 78 characters.
            self.assertIsNone(m["strict_error"], m)
            self.assertLessEqual(m["max_line"], 78, m)
        for sid in sessions_c + sessions_e:
            self.assertEqual(self.ok("get_session_profile", {"id": sid})["email_status"], "sent")

        # The session page's history lists the delivery.
        self.route(f"/sessions/{sessions_c[0]}")
        self.wait_testid("session-history", 30)
        self.s.wait_for(lambda: "camille@example.org" in self.s.execute(
            "return document.querySelector('[data-testid=\"session-history\"]').textContent;"), 30, what="the delivery in the history")
        self.shot("session_history")

        # Nothing selected, nothing to send; Noor's session alone opens an assistant that names her
        # as without address and cannot send.
        self.route("/sessions")
        self.wait_testid("session-row", 60)
        self.assertFalse(self.has_testid("sessions-bulk-email"))
        box = self.s.wait_for(lambda: self.s.execute(
            "const row = [...document.querySelectorAll('tbody tr')].find((r) => r.getClientRects().length > 0 && r.textContent.includes('Noor'));"
            "return (row && row.querySelector('input[type=\"checkbox\"]')) || null;"), 20, what="Noor's row")
        self.s.click(next(iter(box.values())))
        self.press_button("sessions-bulk-email")
        self.wait_testid("email-assistant-no-address", 30)
        warning = self.s.execute("return document.querySelector('[data-testid=\"email-assistant-no-address\"]').textContent;")
        self.assertIn("Noor", warning)
        self.assertIn(t("sessions.email_assistant.no_address_none").split("(")[0].strip(), warning)
        self.assertTrue(self.s.execute("return document.querySelector('[data-testid=\"email-assistant-confirm\"]').disabled;"))
        self.shot("assistant_no_address")
        self.dialog_button(t("sessions.email_assistant.title"), t("common.cancel"))
        self.s.wait_for(lambda: not self.has_testid("email-assistant"), 10, what="the assistant closed")

        # The missing-address dialog: Noor has no address; the typed one receives the invoice.
        menu = self.s.wait_for(lambda: self.s.execute(ROW_MENU_JS, "Noor", t("sessions.actions.more")), 20, what="Noor's row menu")
        self.s.click(next(iter(menu.values())))
        item = self.s.wait_for(lambda: self.s.execute(MENU_ITEM_JS, t("sessions.actions.send_email")), 20, what="the send item")
        self.s.click(next(iter(item.values())))
        self.wait_testid("missing-address-input")
        self.set_field("missing-address-input", "noor@example.org")
        self.shot("missing_address")
        self.dialog_button(t("sessions.actions.send_email_missing_email_title"), t("sessions.actions.send_email"))
        self.toast(t("sessions.actions.send_email_success").replace("{recipient}", "noor@example.org"), 60)
        got = self.wait_messages(3)
        noor_mail = [m for m in got if m["rcpt_tos"] == ["noor@example.org"]]
        self.assertEqual(len(noor_mail), 1)
        number, path = files[sessions_n[0]]
        with open(path, "rb") as f:
            self.assertEqual([leaf["sha256"] for leaf in noor_mail[0]["leaves"] if leaf["content_type"] == "application/pdf"],
                             [hashlib.sha256(f.read()).hexdigest()])

        # The patient e-mail dialog: a free message, no attachment.
        self.route(f"/patients/{elise['id']}")
        self.wait_testid("patient-page", 30)
        self.click(t("patients.detail.header.write"), timeout_s=20)
        self.wait_testid("patient-email-subject")
        self.s.wait_for(lambda: self.s.execute("return document.querySelector('[data-testid=\"patient-email-smtp\"]').textContent;") ==
                        t("patients.email.smtp_ok").replace("{address}", "cabinet@example.org"), 20, what="the SMTP state")
        self.set_field("patient-email-subject", "Rendez-vous de jeudi — 10 h")
        self.set_field("patient-email-message", "Bonjour Élise, à jeudi.")
        self.shot("patient_email")
        self.press_button("patient-email-send")
        self.toast(t("patients.email.send.success"), 60)
        got = self.wait_messages(4)
        free = [m for m in got if m["rcpt_tos"] == ["elise@example.org"] and not any(leaf["content_type"] == "application/pdf" for leaf in m["leaves"])]
        self.assertEqual(len(free), 1)
        self.assertEqual(free[0]["headers"]["Subject"], "Rendez-vous de jeudi — 10 h")
        self.assertIn("à jeudi.", "".join(leaf.get("text") or "" for leaf in free[0]["leaves"]))

        self.assert_all_styled()


# The button of an invoice card whose text is exactly the given one.
CARD_ACTION_JS = """
const [testid, text] = arguments;
const card = document.querySelector(`[data-testid="${testid}"]`);
const button = card && [...card.querySelectorAll("button")].find((b) => b.textContent.trim() === text && !b.disabled);
if (button) button.scrollIntoView({ block: "center" });
return button || null;
"""


class FrenchPatientBillingCardsTest(_EmailScreensBase, unittest.TestCase):
    """A patient's invoice card through billing, payment, an e-mail and billing again: its state
    says paid once the session is, sent once the e-mail is out, without leaving the page, and the
    invoice keeps its number."""

    locale = "fr"
    test_mail_settings_assistant_queue_and_dialogs = None

    def card_text(self, sid):
        return self.s.execute(f"const c = document.querySelector('[data-testid=\"invoice-card-{sid}\"]'); return c ? c.textContent : '';")

    def card_action(self, sid, text):
        el = self.s.wait_for(lambda: self.s.execute(CARD_ACTION_JS, f"invoice-card-{sid}", text), 30, what=f"{text!r} on the card")
        self.s.click(next(iter(el.values())))

    def wait_card(self, sid, *parts, timeout_s=60):
        try:
            self.s.wait_for(lambda: all(p in self.card_text(sid) for p in parts), timeout_s, what=f"the card showing {parts!r}")
        except AssertionError as error:
            raise AssertionError(f"{error}; the card reads {self.card_text(sid)!r}") from None

    def test_patient_invoice_card_states_agree(self):
        t = self.T
        type(self).booked_any = False
        self.start_vault()
        record = self.settings_record()
        record.update({"smtp_host": "127.0.0.1", "smtp_port": self.info["ports"]["plain"], "smtp_security": "none",
                       "smtp_username": self.info["user"], "smtp_password": self.info["password"],
                       "smtp_from_email": "cabinet@example.org", "use_libreoffice": False})
        self.ok("update_invoice_settings", {"settings": record})
        tariff = self.ok("create_tariff", {"input": {"label": "Séance", "invoice_label": None, "amount": 60.0, "amount_minor": 6000,
                                                     "currency": "EUR", "is_active": True, "is_cancellation": False, "is_default": True}})
        lou = self.ok("create_patient", {"input": {**BLANK_PATIENT, "first_name": "Lou", "last_name": "Ferrand", "email": "lou@example.org"}})
        [sid] = self.book(lou["id"], tariff["id"], ["2026-03-02T10h00"])

        # Billed and marked paid in the prompt: the card says paid, as the figures do.
        self.route(f"/patients/{lou['id']}")
        self.wait_testid("patient-page")
        self.s.click(next(iter(self.tab(t("patients.detail.tab.billing")).values())))
        self.card_action(sid, t("patients.detail.billing.invoice.action.bill"))
        self.wait_testid("billing-prompt")
        self.press('[data-testid="billing-prompt"] input[type="checkbox"]')
        self.press('[data-testid="billing-confirm"]')
        self.wait_testid("billing-recap", 180)
        self.close_dialog()
        number = self.ok("get_session_profile", {"id": sid})["invoice_number"]
        self.assertTrue(number, "no invoice number recorded")
        self.wait_card(sid, number, t("patients.detail.billing.invoice.status.invoiced_paid"))
        self.assertNotIn(t("patients.detail.billing.invoice.status.invoiced"), self.card_text(sid))
        self.s.wait_for(lambda: "60,00" in self.s.execute("return document.querySelector('[data-testid=\"kpi-collected\"]').textContent;"), 30, what="the collected figure")
        self.shot("card_paid")

        # Sent from the card: the job's delivery reaches the card on this page.
        self.card_action(sid, t("patients.detail.billing.invoice.action.send"))
        self.wait_testid("email-assistant", 30)
        self.press_button("email-assistant-confirm")
        self.toast(t("sessions.actions.send_email_queued"))
        self.wait_messages(1)
        self.wait_card(sid, t("patients.detail.billing.invoice.email_sent"), t("patients.detail.billing.invoice.status.sent_paid"), timeout_s=120)
        self.assertIn(t("patients.detail.billing.invoice.action.resend"), self.card_text(sid))
        self.shot("card_sent")

        # Sent, the invoice is frozen: the card offers no new generation, and both roads refuse it.
        self.assertNotIn(t("patients.detail.billing.invoice.action.regenerate"), self.card_text(sid))
        stored = self.ok("get_session_profile", {"id": sid})
        path = stored["invoice_file_path"] if os.path.isabs(stored["invoice_file_path"]) else os.path.join(os.environ["HOME"], stored["invoice_file_path"])
        with open(path, "rb") as f:
            received = f.read()
        for command, args in (("generate_invoices", {"sessionIds": [sid], "mode": "final"}), ("prepare_invoice_data", {"sessionIds": [sid], "mode": "final"})):
            reply = self.app.invoke(command, args)
            self.assertFalse(reply.ok, command)
            self.assertIn(f"La facture {number} a déjà été transmise au patient", str(reply.error))
        with open(path, "rb") as f:
            self.assertEqual(f.read(), received)
        self.assertEqual(self.ok("get_session_profile", {"id": sid})["invoice_number"], number)
        self.wait_card(sid, number, t("patients.detail.billing.invoice.status.sent_paid"))
        self.assert_all_styled()


class FrenchEmailScreensTest(_EmailScreensBase, unittest.TestCase):
    locale = "fr"


class EnglishEmailScreensTest(_EmailScreensBase, unittest.TestCase):
    locale = "en"


if __name__ == "__main__":
    unittest.main()
