"""The sign-in gate against a loopback stand-in of the online service (https on 127.0.0.1, a test
certificate authority made by the openssl command-line tool): on a first start the gate stands
before the unlock screen with the security-update text; a wrong password is refused with the
credentials text; the right one lets the practitioner through to the unlock screen. Then, in
French and in English, invoices go to the patient portal through the deposit dialog: its preview
counts the invoices and the spaces the portal will create, and the stand-in receives the document
with the patient's identity; "Patient portal" then activates the space and pushes the appointments. The other modules run the local build (no service address), where the
gate lets everyone in.
"""

import base64
import email.parser
import email.policy
import glob
import json
import os
import ssl
import subprocess
import threading
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import harness
import test_patients  # noqa: F401  (the e2e modules share its module-level set-up)
from ui_actions import UiActions

PASSWORD = "correct horse"
VAULT_PASSWORD = "coffre-fort e2e 2026"
PDF = b"%PDF-1.4\n% portal deposit e2e\n%%EOF\n"
BLANK_PATIENT = dict.fromkeys(
    ("civility", "preferred_first_name", "default_tariff_id", "phone", "sex", "birth_date", "address_number",
     "address_type", "address_street", "address_postal_code", "address_city", "address_complement", "notes",
     "expected_currency"),
)
BLANK_PATIENT["mutuelle_sessions"] = 0
PROFILE = {"practitioner_id": "pr-1", "first_name": "Lina", "last_name": "Marchal", "email": "lina@cabinet.fr"}


class FakeService(BaseHTTPRequestHandler):
    requests = []
    uploads = []
    pushed = []

    def log_message(self, *args):
        pass

    def _answer(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        FakeService.requests.append(("GET", self.path, self.headers.get("Authorization")))
        if self.path in ("/me", "/api/me") and self.headers.get("Authorization") == "Bearer e2e-access":
            return self._answer(200, PROFILE)
        return self._answer(401 if self.path in ("/me", "/api/me") else 404, {})

    def do_POST(self):
        raw = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        body = raw.decode(errors="replace")
        FakeService.requests.append(("POST", self.path, body))
        if self.path.startswith("/patient-portal/"):
            if self.headers.get("Authorization") != "Bearer e2e-access":
                return self._answer(401, {})
            if self.path == "/patient-portal/admin/invoices":
                head = f"Content-Type: {self.headers.get('Content-Type')}\r\n\r\n".encode()
                form = email.parser.BytesParser(policy=email.policy.default).parsebytes(head + raw)
                parts = {part.get_param("name", header="content-disposition"): part.get_payload(decode=True)
                         for part in form.iter_parts()}
                FakeService.uploads.append(parts)
                return self._answer(201, {"ref": parts["ref"].decode(), "invoiceId": f"inv-{len(FakeService.uploads)}",
                                          "patientId": "pp-e2e"})
            if self.path == "/patient-portal/admin/patients":
                return self._answer(201, {"tokenId": "tk-e2e", "patientId": "pp-e2e"})
            if self.path == "/patient-portal/admin/patients/pp-e2e/appointments":
                FakeService.pushed.append(json.loads(body)["appointments"])
                return self._answer(200, {})
            return self._answer(404, {})
        if self.path == "/realms/tolvarek/protocol/openid-connect/token":
            from urllib.parse import parse_qs

            form = parse_qs(body)
            if form.get("password") == [PASSWORD] and form.get("grant_type") == ["password"]:
                return self._answer(200, {"access_token": "e2e-access", "refresh_token": "e2e-refresh", "expires_in": 3600})
            return self._answer(401, {"error": "invalid_grant"})
        return self._answer(404, {})


class AccountGateTest(UiActions, unittest.TestCase):
    VARIABLES = ("PORTAL_BASE_URL", "PORTAL_API_BASE_URL", "KEYCLOAK_BASE_URL", "SSL_CERT_FILE", "VANDRELIX_DB_PATH")

    @classmethod
    def setUpClass(cls):
        sandbox = os.environ["TOLVAREK_E2E_SANDBOX"]
        pki = os.path.join(sandbox, "account-pki")
        os.makedirs(pki, exist_ok=True)
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        with open(os.path.join(pki, "ext"), "w") as f:
            f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n")
        run = lambda *a: subprocess.run(a, check=True, capture_output=True)  # noqa: E731
        run("openssl", "req", "-x509", *ec, "-keyout", f"{pki}/ca.key", "-out", f"{pki}/ca.pem", "-days", "2",
            "-subj", "/CN=E2ECA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
            "keyUsage=critical,keyCertSign")
        run("openssl", "req", *ec, "-keyout", f"{pki}/srv.key", "-out", f"{pki}/srv.csr", "-subj", "/CN=127.0.0.1")
        run("openssl", "x509", "-req", "-in", f"{pki}/srv.csr", "-CA", f"{pki}/ca.pem", "-CAkey", f"{pki}/ca.key",
            "-CAcreateserial", "-out", f"{pki}/srv.pem", "-days", "2", "-extfile", f"{pki}/ext")
        cls.server = ThreadingHTTPServer(("127.0.0.1", 0), FakeService)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(f"{pki}/srv.pem", f"{pki}/srv.key")
        cls.server.socket = context.wrap_socket(cls.server.socket, server_side=True)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        base = f"https://127.0.0.1:{cls.server.server_address[1]}"
        cls.saved = {name: os.environ.get(name) for name in cls.VARIABLES}
        os.environ.update(PORTAL_BASE_URL=base, PORTAL_API_BASE_URL=base, KEYCLOAK_BASE_URL=base,
                          SSL_CERT_FILE=f"{pki}/ca.pem")
        # A first start of this installation: no account file yet.
        for path in glob.glob(os.path.join(os.environ["XDG_CONFIG_HOME"], "**", "config.toml"), recursive=True):
            os.remove(path)
        cls.app = harness.app_with_own_vault("account")
        cls.s = cls.app.session

    @classmethod
    def tearDownClass(cls):
        harness.stop_app()
        for name, value in cls.saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value
        cls.server.shutdown()

    def test_1_first_start_asks_for_a_sign_in_before_the_unlock_screen(self):
        self.wait_testid("signin-dialog")
        self.wait_text("Mise à jour de sécurité — merci de vous reconnecter.")
        self.assertFalse(self.has_testid("lock-create") or self.has_testid("lock-unlock"))

    def test_2_a_wrong_password_is_refused(self):
        self.type("Adresse e-mail", "lina@cabinet.fr")
        self.type("Mot de passe", "wrong")
        self.click("Se connecter")
        self.wait_text("Identifiants incorrects. Vérifiez votre e-mail et votre mot de passe.")
        self.assertTrue(self.has_testid("signin-dialog"))

    def test_3_the_right_password_leads_to_the_unlock_screen(self):
        self.type("Mot de passe", PASSWORD)
        self.click("Se connecter")
        self.s.wait_for(lambda: self.has_testid("lock-create") or self.has_testid("lock-unlock"), 30, what="unlock screen")
        self.assertFalse(self.has_testid("signin-dialog"))
        profile = self.app.invoke("get_practitioner_profile")
        self.assertTrue(profile.ok, profile.error)
        self.assertEqual(profile.value["first_name"], "Lina")
        session = self.app.invoke("get_account_session")
        self.assertEqual(session.value, {"online": True, "signedIn": True})


    # -- deposits to the patient portal ---------------------------------------------------------

    def ok(self, command, args=None):
        reply = self.app.invoke(command, args or {})
        self.assertTrue(reply.ok, f"{command}: {reply.error}")
        return reply.value

    def issue(self, session_id):
        """Issues the session's invoice as the drawn road does: a number, a PDF under ~/invoices."""
        item = self.ok("prepare_invoice_data", {"sessionIds": [session_id], "mode": "final"})[0]
        path = self.ok("save_invoice_pdf", {"sessionId": session_id, "pdfBytes": base64.b64encode(PDF).decode(),
                                            "invoiceNumber": item["invoice_number"], "outputDir": item["output_dir"],
                                            "baseFilename": item["base_filename"], "mode": "final"})
        self.assertTrue(os.path.isfile(path), path)
        return item["invoice_number"]

    def billing_tab(self, patient_id, tab):
        self.s.execute(f"location.hash = {json.dumps(f'#/patients/{patient_id}')};")
        self.wait_testid("patient-page")
        found = self.s.wait_for(lambda: self.s.execute(
            "return [...document.querySelectorAll('[role=\"tab\"]')].find((b) => b.textContent.trim() === arguments[0]) || null;",
            tab), 20, what=f"tab {tab}")
        self.s.click(next(iter(found.values())))

    def toast(self, text, timeout_s=60):
        script = "return [...document.querySelectorAll('[data-sonner-toast]')].some((t) => t.textContent.includes(arguments[0]));"
        self.s.wait_for(lambda: self.s.execute(script, text), timeout_s, what=f"notice {text!r}")

    def deposit_dialog_text(self):
        self.wait_testid("portal-deposit-dialog", 30)
        return self.s.execute("return document.querySelector('[data-testid=\"portal-deposit-dialog\"]').textContent;")

    def test_4_an_invoice_passes_its_preview_dialog_to_the_portal_in_french(self):
        self.open_vault("fr", VAULT_PASSWORD)
        self.ok("mark_onboarding_complete")
        tariff = self.ok("create_tariff", {"input": {"label": "Séance individuelle", "invoice_label": None, "amount": 60.0,
                                                     "amount_minor": 6000, "currency": "EUR", "is_active": True,
                                                     "is_cancellation": False, "is_default": True}})
        patient = self.ok("create_patient", {"input": {**BLANK_PATIENT, "first_name": "Camille", "last_name": "Aubert",
                                                       "email": "camille@example.org"}})
        type(self).patient_id = patient["id"]
        numbers = []
        for i, start in enumerate(["2026-03-02T10h00", "2026-03-09T10h00"]):
            session = self.ok("create_session", {"input": {
                "patient_id": patient["id"], "date_start": start, "duration_min": 45, "modality": "in_person",
                "motive": "new_patient" if i == 0 else "follow_up", "status": "completed", "payment_status": "unpaid",
                "tariff_id": tariff["id"], "payment_method": None}})
            numbers.append(self.issue(session["id"]))
        type(self).numbers = numbers
        self.open_vault("fr", VAULT_PASSWORD)

        self.billing_tab(patient["id"], "Facturation")
        self.click("Envoyer au portail", timeout_s=30)
        text = self.deposit_dialog_text()
        self.assertIn("Déposer sur l'espace patient", self.s.execute("return document.querySelector('[role=\"dialog\"]').textContent;"))
        self.assertIn("1 facture · 1 espace créé", text)
        self.assertIn("Un espace patient sera créé pour Camille", text)
        self.assertIn("Une fois transmise (e-mail ou espace patient), la facture ne peut plus être réinitialisée", text)
        self.assertEqual(FakeService.uploads, [], "nothing leaves before the confirmation")
        self.click("Déposer")
        self.toast("Facture envoyée à l'espace patient")
        self.assertEqual(len(FakeService.uploads), 1)
        sent = FakeService.uploads[0]
        self.assertEqual(sent["file"], PDF)
        self.assertIn(sent["ref"].decode(), numbers)
        self.assertEqual(sent["email"], b"camille@example.org")
        self.assertEqual(sent["amountCents"], b"6000")
        self.assertEqual(self.ok("patient_has_portal_space", {"patientId": patient["id"]}), True)
        self.assertEqual(len(self.ok("list_undeposited_portal_sessions", {"patientId": patient["id"]})), 1)

    def test_5_the_undeposited_invoices_go_in_one_run_in_english(self):
        self.open_vault("en", VAULT_PASSWORD)
        self.billing_tab(self.patient_id, "Billing")
        self.click("Deposit un-deposited", timeout_s=30)
        text = self.deposit_dialog_text()
        # The patient has a space since the first deposit.
        self.assertIn("1 invoice · no space created", text)
        self.assertIn("Once shared (by email or to the patient portal), the invoice can no longer be reset", text)
        self.click("Deposit")
        self.toast("1 invoice deposited to the patient portal")
        self.assertEqual(len(FakeService.uploads), 2)
        self.assertEqual(sorted(u["ref"].decode() for u in FakeService.uploads), sorted(self.numbers))
        self.assertEqual(self.ok("list_undeposited_portal_sessions", {"patientId": self.patient_id}), [])
        # Nothing is left to deposit: the header button says so.
        self.s.wait_for(lambda: self.s.execute(
            "return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Deposit un-deposited'"
            " && b.disabled && b.title === 'No invoices to deposit.');"), 30, what="the disabled header button")

        # The patient page's portal button activates the space and pushes the appointments.
        self.click("Patient portal", timeout_s=30)
        self.toast("Patient portal synced")
        self.assertEqual(len(FakeService.pushed), 1)
        self.assertEqual(len(FakeService.pushed[0]), 2)
        self.assertTrue(all(a["scheduledAt"].endswith(":00Z") for a in FakeService.pushed[0]), FakeService.pushed[0])


if __name__ == "__main__":
    unittest.main()
