"""The sign-in gate against a loopback stand-in of the online service (https on 127.0.0.1, a test
certificate authority made by the openssl command-line tool): on a first start the gate stands
before the unlock screen with the security-update text; a wrong password is refused with the
credentials text; the right one lets the practitioner through to the unlock screen. The other
modules run the local build (no service address), where the gate lets everyone in.
"""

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
PROFILE = {"practitioner_id": "pr-1", "first_name": "Lina", "last_name": "Marchal", "email": "lina@cabinet.fr"}


class FakeService(BaseHTTPRequestHandler):
    requests = []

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
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()
        FakeService.requests.append(("POST", self.path, body))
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
        self.wait_text("Identifiants incorrects. Vérifiez votre email et votre mot de passe.")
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


if __name__ == "__main__":
    unittest.main()
