#!/usr/bin/python3
"""SMTP listeners on 127.0.0.1 for the e-mail tests (aiosmtpd, Debian's python3-aiosmtpd).

Usage: /usr/bin/python3 tests/e2e/fake_smtp.py --dir DIR [--user U] [--password P] [--discard]

Makes a test CA and certificates in DIR (openssl CLI), starts the listeners and prints one JSON
line on stdout: {"ca": "<DIR>/ca.pem", "user": ..., "password": ..., "ports": {name: port}}.
Every accepted message is written to DIR/messages/<n>.json as parsed by Python's email package:
listener, envelope, login used, headers (Subject decoded), the MIME tree and each leaf (content
type, file name, size, sha256, text of text parts), the longest line of the message as sent, and
what a parse in strict mode (email.policy.strict: every defect raises) refused, or null. Runs
until stdin closes or SIGTERM.

Listeners (all require authentication):
  starttls   STARTTLS required, certificate for 127.0.0.1/localhost
  tls        implicit TLS
  plain      no TLS (AUTH offered without TLS)
  wrongname  STARTTLS with a certificate for another name
  noauth     STARTTLS, AUTH dropped from the EHLO reply
  login_only STARTTLS, AUTH offers LOGIN alone
  plain_only STARTTLS, AUTH offers PLAIN alone
  refuse     plain, every recipient refused with 550
  silent     accepts the connection and never greets
"""
import argparse
import asyncio
import email
import email.policy
import hashlib
import json
import os
import signal
import socket
import ssl
import subprocess
import sys
import threading
import warnings

warnings.filterwarnings("ignore")

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


def make_pki(d):
    os.makedirs(d, exist_ok=True)
    if os.path.exists(os.path.join(d, "wrong.pem")):
        return
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]

    def run(*args):
        subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    run("req", "-x509", *ec, "-keyout", f"{d}/ca.key", "-out", f"{d}/ca.pem", "-days", "3",
        "-subj", "/CN=TolvarekSmtpTestCA", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    for name, san in (("server", "IP:127.0.0.1,DNS:localhost"), ("wrong", "DNS:mail.other.invalid")):
        with open(f"{d}/{name}.ext", "w") as f:
            f.write(f"subjectAltName={san}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
        run("req", *ec, "-keyout", f"{d}/{name}.key", "-out", f"{d}/{name}.csr", "-subj", f"/CN={name}")
        run("x509", "-req", "-in", f"{d}/{name}.csr", "-CA", f"{d}/ca.pem", "-CAkey", f"{d}/ca.key",
            "-CAcreateserial", "-out", f"{d}/{name}.pem", "-days", "3", "-extfile", f"{d}/{name}.ext")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def describe(msg):
    tree = []
    leaves = []

    def walk(part, depth):
        tree.append({"depth": depth, "content_type": part.get_content_type()})
        if part.is_multipart():
            for sub in part.iter_parts():
                walk(sub, depth + 1)
            return
        payload = part.get_payload(decode=True) or b""
        leaf = {
            "content_type": part.get_content_type(),
            "charset": part.get_content_charset(),
            "disposition": part.get_content_disposition(),
            "filename": part.get_filename(),
            "size": len(payload),
            "sha256": hashlib.sha256(payload).hexdigest(),
        }
        if part.get_content_maintype() == "text":
            leaf["text"] = part.get_content()
        leaves.append(leaf)

    walk(msg, 0)
    return tree, leaves


class Recorder:
    discard = False

    def __init__(self, directory, listener, refuse_rcpt=False, drop_auth=False, later_rcpt=False, later_data=False,
                 stall_data=False):
        self.directory = directory
        self.listener = listener
        self.refuse_rcpt = refuse_rcpt
        self.drop_auth = drop_auth
        self.later_rcpt = later_rcpt
        self.later_data = later_data
        self.stall_data = stall_data

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        if self.drop_auth:
            return [r for r in responses if "AUTH" not in r.upper()]
        return responses

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.refuse_rcpt:
            return "550 5.1.1 recipient refused"
        if self.later_rcpt:
            return "450 4.2.0 greylisted, try again later"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.later_data:
            return "451 4.3.0 temporarily unable to accept the message"
        if self.stall_data:
            # The whole message is in; the reply to it never comes while the client stays (at
            # most two minutes, libcurl's own wait).
            for _ in range(1200):
                transport = getattr(server, "transport", None)
                if transport is None or transport.is_closing():
                    break
                await asyncio.sleep(0.1)
            return "250 Message accepted late"
        if Recorder.discard:
            return "250 Message accepted"
        raw = envelope.original_content or envelope.content
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        tree, leaves = describe(msg)
        strict_error = None
        try:
            strict = email.message_from_bytes(raw, policy=email.policy.strict)
            for part in strict.walk():
                for _, value in part.items():
                    str(value)
                if not part.is_multipart():
                    part.get_content()
        except Exception as e:  # noqa: BLE001 - the refusal is the record
            strict_error = f"{type(e).__name__}: {e}"
        auth = getattr(session, "auth_data", None)
        login = auth.login if isinstance(auth, LoginPassword) else None
        login = login.decode() if isinstance(login, bytes) else login
        record = {
            "listener": self.listener,
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "login": login,
            "headers": {k: str(v) for k, v in msg.items()},
            "header_names": list(msg.keys()),
            "tree": tree,
            "leaves": leaves,
            "max_line": max(len(line) for line in raw.split(b"\r\n")),
            "strict_error": strict_error,
        }
        with LOCK:
            COUNTER[0] += 1
            n = COUNTER[0]
        path = os.path.join(self.directory, "messages", f"{n:05d}.json")
        with open(path + ".tmp", "w") as f:
            json.dump(record, f)
        os.replace(path + ".tmp", path)
        return "250 Message accepted"


LOCK = threading.Lock()
COUNTER = [0]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    ap.add_argument("--user", default="tolvarek")
    ap.add_argument("--password", default="s3cret pass")
    ap.add_argument("--discard", action="store_true", help="accept messages without writing them (benchmarks)")
    args = ap.parse_args()
    d = os.path.abspath(args.dir)
    Recorder.discard = args.discard
    make_pki(d)
    os.makedirs(os.path.join(d, "messages"), exist_ok=True)

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login.decode() == args.user
              and auth_data.password.decode() == args.password)
        # handled=False: aiosmtpd then answers 535 itself (by default a refusal gets no reply at all)
        return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)

    def ctx(name):
        c = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        c.load_cert_chain(f"{d}/{name}.pem", f"{d}/{name}.key")
        return c

    common = dict(hostname="127.0.0.1", auth_required=True, authenticator=authenticator)
    specs = {
        "starttls": dict(handler=Recorder(d, "starttls"), tls_context=ctx("server"), require_starttls=True),
        "tls": dict(handler=Recorder(d, "tls"), ssl_context=ctx("server"), auth_require_tls=False),
        "plain": dict(handler=Recorder(d, "plain"), auth_require_tls=False),
        "wrongname": dict(handler=Recorder(d, "wrongname"), tls_context=ctx("wrong"), require_starttls=True),
        "noauth": dict(handler=Recorder(d, "noauth", drop_auth=True), tls_context=ctx("server"),
                       require_starttls=True),
        "login_only": dict(handler=Recorder(d, "login_only"), tls_context=ctx("server"), require_starttls=True,
                           auth_exclude_mechanism=["PLAIN"]),
        "plain_only": dict(handler=Recorder(d, "plain_only"), tls_context=ctx("server"), require_starttls=True,
                           auth_exclude_mechanism=["LOGIN"]),
        "refuse": dict(handler=Recorder(d, "refuse", refuse_rcpt=True), auth_require_tls=False),
        "later_rcpt": dict(handler=Recorder(d, "later_rcpt", later_rcpt=True), auth_require_tls=False),
        "later_data": dict(handler=Recorder(d, "later_data", later_data=True), auth_require_tls=False),
        "stall_data": dict(handler=Recorder(d, "stall_data", stall_data=True), auth_require_tls=False),
    }
    controllers = []
    ports = {}
    for name, kw in specs.items():
        kw = dict(kw)
        handler = kw.pop("handler")
        # A free port can be taken by another run between the check and the listen: try another.
        for attempt in range(10):
            port = free_port()
            c = Controller(handler, port=port, **common, **kw)
            try:
                c.start()
                break
            except OSError:
                if attempt == 9:
                    raise
        controllers.append(c)
        ports[name] = port

    silent = socket.socket()
    silent.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    silent.bind(("127.0.0.1", 0))
    silent.listen(16)
    ports["silent"] = silent.getsockname()[1]
    held = []

    def hold():
        while True:
            try:
                conn, _ = silent.accept()
            except OSError:
                return
            held.append(conn)

    threading.Thread(target=hold, daemon=True).start()

    print(json.dumps({"ca": f"{d}/ca.pem", "user": args.user, "password": args.password, "ports": ports}),
          flush=True)

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())

    def watch_stdin():
        try:
            sys.stdin.read()
        except Exception:
            pass
        stop.set()

    threading.Thread(target=watch_stdin, daemon=True).start()
    stop.wait()
    for c in controllers:
        try:
            c.stop()
        except Exception:
            pass
    silent.close()


if __name__ == "__main__":
    main()
