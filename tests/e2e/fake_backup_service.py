"""A fake of the remote backup service and of the account's "/me" over TLS on 127.0.0.1, for the
end-to-end tests.

The account side ("/me", "/keys/register" and "/recovery/*") wants the bearer token; every snapshot
call is checked against the Ed25519 device key registered before, its signature verified over the
text rebuilt from the request ("{nonce}:{timestamp}:{record}"), with the openssl command-line tool.
Uploads and downloads go to one-time addresses. `fail_next` makes the next calls of one kind answer
given statuses (a run of 503, a 429...). The backup service lives under "/backup", the account at
the root, so a client that ignored BACKUP_SERVICE_URL would miss it.
"""

import base64
import hashlib
import json
import os
import ssl
import subprocess
import tempfile
import threading
import urllib.parse
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from fake_calendar_api import make_pki

TOKEN = "e2e-access-token"
SUB = "sub-e2e:42"  # a colon: the signed text carries it unescaped
PREFIX = "/backup"
# The DER header of an Ed25519 public key (SubjectPublicKeyInfo), before the 32 key bytes.
_ED25519_SPKI = bytes.fromhex("302a300506032b6570032100")


def ed25519_verify(public_key, message, signature, folder):
    """True when `signature` is the Ed25519 signature of `message` under the 32-byte key."""
    if len(public_key) != 32 or len(signature) != 64:
        return False
    with tempfile.TemporaryDirectory(dir=folder) as tmp:
        der, msg, sig = (os.path.join(tmp, n) for n in ("key.der", "msg", "sig"))
        for path, data in ((der, _ED25519_SPKI + public_key), (msg, message), (sig, signature)):
            with open(path, "wb") as f:
                f.write(data)
        done = subprocess.run(["openssl", "pkeyutl", "-verify", "-pubin", "-keyform", "DER", "-inkey", der,
                               "-rawin", "-in", msg, "-sigfile", sig], capture_output=True)
        return done.returncode == 0


def compact(record):
    return json.dumps(record, separators=(",", ":"), ensure_ascii=False)


def sha_hex(data):
    return hashlib.sha256(data).hexdigest()


class FakeBackupService:
    def __init__(self, folder):
        self.folder = folder
        self.ca, cert, key = make_pki(folder)
        self.lock = threading.Lock()
        self.snapshots = []  # dicts: id, size, sha256, created_at, completed, blob
        self.device_key = None
        self.registrations = 0
        self.bad_signatures = 0
        self.deleted = []
        self.knobs = {}
        self.counter = 0
        self.one_time = {}  # token -> ("put" | "get", snapshot id)
        self.targets = []
        api = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def reply(self, status, body=None, raw=None):
                data = raw if raw is not None else (b"" if body is None else json.dumps(body).encode())
                self.send_response(status)
                self.send_header("Content-Type", "application/octet-stream" if raw is not None else "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def body(self):
                return self.rfile.read(int(self.headers.get("Content-Length", "0") or 0))

            def bearer(self):
                return self.headers.get("Authorization") == f"Bearer {TOKEN}"

            def route(self, method):
                parsed = urllib.parse.urlsplit(self.path)
                with api.lock:
                    api.targets.append(f"{method} {self.path}")
                # Path segments decoded one by one: snapshot ids travel percent-encoded.
                parts = [urllib.parse.unquote(p) for p in parsed.path.split("/")[1:]]
                query = dict(urllib.parse.parse_qsl(parsed.query, keep_blank_values=True))
                data = self.body() if method in ("POST", "PUT") else b""
                status, reply = api.handle(method, parts, query, data, self.bearer())
                if isinstance(reply, bytes):
                    self.reply(status, raw=reply)
                else:
                    self.reply(status, reply)

            def do_GET(self):
                self.route("GET")

            def do_POST(self):
                self.route("POST")

            def do_PUT(self):
                self.route("PUT")

            def do_DELETE(self):
                self.route("DELETE")

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.base_url = f"https://127.0.0.1:{self.server.server_address[1]}"
        self.backup_url = self.base_url + PREFIX
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()

    # -- what the tests set and read -------------------------------------------------------------

    def fail_next(self, what, statuses):
        """The next calls of `what` ("init", "put", "complete", "list", "download_url", "get",
        "delete", "register", "recovery_list") answer these statuses."""
        with self.lock:
            self.knobs.setdefault(what, []).extend(statuses)

    def add_snapshot(self, snapshot_id, created_at, blob):
        with self.lock:
            self.snapshots.append({"id": snapshot_id, "size": len(blob), "sha256": sha_hex(blob), "created_at": created_at,
                                   "completed": True, "blob": blob})

    def completed(self):
        with self.lock:
            return [dict(s) for s in self.snapshots if s["completed"]]

    def listing(self):
        return [{"snapshot_id": s["id"], "size_bytes": s["size"], "sha256": s["sha256"], "created_at": s["created_at"]}
                for s in self.snapshots if s["completed"]]

    # -- the service -----------------------------------------------------------------------------

    def knob(self, what):
        queue = self.knobs.get(what)
        return queue.pop(0) if queue else None

    def signed(self, nonce, timestamp, signature, record):
        if self.device_key is None:
            return False
        try:
            sig = base64.b64decode(signature, validate=True)
        except ValueError:
            return False
        text = f"{nonce}:{timestamp}:{compact(record)}".encode()
        ok = ed25519_verify(self.device_key, text, sig, self.folder)
        if not ok:
            self.bad_signatures += 1
        return ok

    def refuse(self, nonce, timestamp, signature, record):
        if self.device_key is None:
            return 401, {"error": "KEY_NOT_FOUND"}
        if not self.signed(nonce, timestamp, signature, record):
            return 401, {"error": "BAD_SIGNATURE"}
        if record.get("license_sub") != SUB:
            return 403, {"error": "WRONG_ACCOUNT"}
        return None

    def find(self, snapshot_id):
        return next((s for s in self.snapshots if s["id"] == snapshot_id), None)

    def transfer(self, kind, snapshot_id):
        token = uuid.uuid4().hex
        self.one_time[token] = (kind, snapshot_id)
        return f"{self.base_url}/blob/{kind}/{token}?X-Signature=presigned-{token}"

    def handle(self, method, parts, query, data, bearer):
        with self.lock:
            return self._handle(method, parts, query, data, bearer)

    def _handle(self, method, parts, query, data, bearer):
        if parts == ["me"] and method == "GET":
            return (200, {"sub": SUB}) if bearer else (401, {})
        if parts[:1] == ["blob"] and len(parts) == 3:
            kind, token = parts[1], parts[2]
            knob = self.knob(kind)
            if knob:
                return knob, {}
            entry = self.one_time.get(token)
            if entry is None or entry[0] != kind or (kind == "put") != (method == "PUT"):
                return 403, {"error": "EXPIRED"}
            del self.one_time[token]  # one time only
            snapshot = self.find(entry[1])
            if kind == "put":
                snapshot["blob"] = data
                return 200, {}
            return 200, snapshot["blob"]
        if parts[:1] != [PREFIX.strip("/")]:
            return 404, {}
        rest = parts[1:]
        if rest == ["keys", "register"] and method == "POST":
            if not bearer:
                return 401, {}
            knob = self.knob("register")
            if knob:
                return knob, {"error": "REFUSED"}
            self.device_key = base64.b64decode(json.loads(data)["ed25519_pubkey"], validate=True)
            self.registrations += 1
            return 200, {}
        if rest[:1] == ["recovery"]:
            if not bearer:
                return 401, {}
            if rest == ["recovery", "snapshots"] and method == "GET":
                knob = self.knob("recovery_list")
                return (knob, {}) if knob else (200, {"data": self.listing()})
            if len(rest) == 4 and rest[1] == "snapshots" and rest[3] == "download" and method == "GET":
                knob = self.knob("download_url")
                if knob:
                    return knob, {}
                if self.find(rest[2]) is None:
                    return 404, {}
                return 200, {"download_url": self.transfer("get", rest[2])}
            return 404, {}
        if rest[:1] != ["snapshots"]:
            return 404, {}
        if rest == ["snapshots", "init"] and method == "POST":
            knob = self.knob("init")
            if knob:
                return knob, {}
            j = json.loads(data)
            record = {"license_sub": j["license_sub"], "size_bytes": j["size_bytes"], "sha256": j["sha256"]}
            refused = self.refuse(j["nonce"], j["timestamp"], j["signature"], record)
            if refused:
                return refused
            self.counter += 1
            snapshot_id = f"snap {self.counter}/é"  # a blank, a slash and a letter that need encoding
            self.snapshots.append({"id": snapshot_id, "size": j["size_bytes"], "sha256": j["sha256"],
                                   "created_at": f"2031-01-{self.counter:02d}T08:00:00Z", "completed": False, "blob": b""})
            return 200, {"snapshot_id": snapshot_id, "upload_url": self.transfer("put", snapshot_id), "s3_key": f"k/{self.counter}"}
        if rest == ["snapshots"] and method == "GET":
            knob = self.knob("list")
            if knob:
                return knob, {}
            refused = self.refuse(query.get("nonce"), query.get("timestamp"), query.get("signature"),
                                  {"license_sub": query.get("license_sub")})
            return refused or (200, {"data": self.listing()})
        if len(rest) >= 2:
            snapshot_id = rest[1]
            snapshot = self.find(snapshot_id)
            if len(rest) == 3 and rest[2] == "complete" and method == "POST":
                knob = self.knob("complete")
                if knob:
                    return knob, {}
                j = json.loads(data)
                refused = self.refuse(j["nonce"], j["timestamp"], j["signature"],
                                      {"license_sub": j["license_sub"], "snapshot_id": snapshot_id})
                if refused:
                    return refused
                if snapshot is None or sha_hex(snapshot["blob"]) != snapshot["sha256"]:
                    return 409, {"error": "DIGEST_MISMATCH"}
                snapshot["completed"] = True
                return 200, {}
            if len(rest) == 3 and rest[2] == "download" and method == "GET":
                knob = self.knob("download_url")
                if knob:
                    return knob, {}
                refused = self.refuse(query.get("nonce"), query.get("timestamp"), query.get("signature"),
                                      {"license_sub": query.get("license_sub"), "snapshot_id": query.get("snapshot_id")})
                if refused:
                    return refused
                if snapshot is None or query.get("snapshot_id") != snapshot_id:
                    return 404, {}
                return 200, {"download_url": self.transfer("get", snapshot_id)}
            if len(rest) == 2 and method == "DELETE":
                knob = self.knob("delete")
                if knob:
                    return knob, {}
                refused = self.refuse(query.get("nonce"), query.get("timestamp"), query.get("signature"),
                                      {"license_sub": query.get("license_sub")})
                if refused:
                    return refused
                if snapshot is None:
                    return 404, {}
                self.snapshots.remove(snapshot)
                self.deleted.append(snapshot_id)
                return 204, None
        return 404, {}
