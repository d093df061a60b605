"""A fake of the online service's calendar endpoints over TLS on 127.0.0.1, for the end-to-end test.

It checks the bearer token, serves the events the test sets (all-day, timed, with markup in a
summary), answers pushes with a feed token, and records every pull, pushed slot list and withdrawal.
The certificate authority and the server certificate are made with the openssl command-line tool.
"""

import json
import os
import ssl
import subprocess
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

TOKEN = "e2e-access-token"


def make_pki(folder):
    os.makedirs(folder, exist_ok=True)
    ca_key, ca, key, csr, cert = (os.path.join(folder, n) for n in ("ca.key", "ca.pem", "server.key", "server.csr", "server.pem"))
    ext = os.path.join(folder, "ext.cnf")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    run = lambda *args: subprocess.run(list(args), check=True, capture_output=True)
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca, "-days", "2", "-subj", "/CN=TolvarekE2ECA")
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    run("openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert, "-days", "2", "-extfile", ext)
    return ca, cert, key


class FakeCalendarApi:
    def __init__(self, folder):
        self.ca, cert, key = make_pki(folder)
        self.events = []
        self.pulls = []
        self.pushes = []
        self.withdrawals = 0
        self.lock = threading.Lock()
        api = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def reply(self, status, body=None):
                data = b"" if body is None else json.dumps(body).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def authorised(self):
                if self.headers.get("Authorization") != f"Bearer {TOKEN}":
                    self.reply(401, {"error": "unauthorized"})
                    return False
                return True

            def do_GET(self):
                if not self.authorised():
                    return
                if self.path.startswith("/calendar-sync/events?"):
                    with api.lock:
                        api.pulls.append(self.path)
                        events = list(api.events)
                    self.reply(200, events)
                else:
                    self.reply(404, {})

            def do_POST(self):
                if not self.authorised():
                    return
                body = self.rfile.read(int(self.headers.get("Content-Length", "0") or 0))
                if self.path == "/calendar-sync/export/sessions":
                    with api.lock:
                        api.pushes.append(json.loads(body)["sessions"])
                    self.reply(200, {"ical_token": "e2e-feed-token"})
                else:
                    self.reply(404, {})

            def do_DELETE(self):
                if not self.authorised():
                    return
                if self.path == "/calendar-sync/export/sessions":
                    with api.lock:
                        api.withdrawals += 1
                    self.reply(204)
                else:
                    self.reply(404, {})

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.base_url = f"https://127.0.0.1:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
