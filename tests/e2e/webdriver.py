"""A small W3C WebDriver client for WebKitWebDriver, standard library only.

It starts the driver on a free loopback port, opens a session that launches the application with
its automation flag, and offers the few commands the end-to-end tests use.
"""

import base64
import json
import os
import random
import signal
import socket
import subprocess
import threading
import time
import urllib.error
import urllib.request

# Session creation hangs when the application does not allow automation: never wait forever.
SESSION_TIMEOUT_S = 60
REQUEST_TIMEOUT_S = 60
# Set on a page whose reload was asked for; the new page does not have it.
RELOADED_PAGE_MARK = "window.__tvOldPage = true; "


class InspectorPortTaken(RuntimeError):
    """The driver handed the application a port for its inspector server that another socket of
    the machine holds by then: the application starts without it and the session never comes."""


# What the application's WebKit logs when it could not listen on the driver's inspector port.
INSPECTOR_PORT_TAKEN = b"Failed to start remote inspector server"


class WebDriverError(Exception):
    def __init__(self, status, error, message):
        super().__init__(f"{error} (HTTP {status}): {message}")
        self.status = status
        self.error = error
        self.message = message


def free_loopback_port():
    """A loopback port free now. When runs go side by side, each is given a range of its own below
    the kernel's ephemeral ports (TOLVAREK_E2E_PORTS="low-high"), so that the port cannot be handed
    to another run between this check and the driver's listen."""
    span = os.environ.get("TOLVAREK_E2E_PORTS")
    if span:
        low, high = (int(x) for x in span.split("-"))
        ports = list(range(low, high + 1))
        start = random.randrange(len(ports))
        for port in ports[start:] + ports[:start]:
            with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
                try:
                    s.bind(("127.0.0.1", port))
                except OSError:
                    continue
                return port
        raise RuntimeError(f"no free loopback port in {span}")
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    """A running WebKitWebDriver process; stop() ends it and every browser it started."""

    def __init__(self, executable="WebKitWebDriver", log_path=None, env=None):
        self._log_path = log_path
        self._log = open(log_path, "ab") if log_path else subprocess.DEVNULL
        # The free port can be taken by another run (classes run side by side) before the driver
        # listens on it: the driver then ends at once, and another port is tried.
        for attempt in range(5):
            self.port = free_loopback_port()
            self.base = f"http://127.0.0.1:{self.port}"
            # Its own process group, so that stop() also reaches the application it launched.
            self.process = subprocess.Popen(
                [executable, f"--port={self.port}", "--host=local"],
                stdout=self._log,
                stderr=subprocess.STDOUT,
                stdin=subprocess.DEVNULL,
                env=env,
                start_new_session=True,
            )
            try:
                self._wait_ready(30)
                return
            except RuntimeError:
                ended = self.process.poll() is not None
                self.stop_process()
                if not ended or attempt == 4:
                    if self._log is not subprocess.DEVNULL:
                        self._log.close()
                    raise

    def _wait_ready(self, timeout_s):
        deadline = time.monotonic() + timeout_s
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError(f"WebKitWebDriver exited with status {self.process.returncode}")
            try:
                value = self.request("GET", "/status", timeout=2)
                if isinstance(value, dict) and value.get("ready", True):
                    return
            except (OSError, WebDriverError):
                pass
            time.sleep(0.1)
        raise RuntimeError("WebKitWebDriver did not answer /status in time")

    def request(self, method, path, body=None, timeout=REQUEST_TIMEOUT_S):
        data = None if body is None else json.dumps(body).encode("utf-8")
        req = urllib.request.Request(self.base + path, data=data, method=method)
        if data is not None:
            req.add_header("Content-Type", "application/json; charset=utf-8")
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                payload = json.loads(resp.read().decode("utf-8") or "{}")
        except urllib.error.HTTPError as e:
            try:
                payload = json.loads(e.read().decode("utf-8") or "{}")
            except ValueError:
                payload = {}
            value = payload.get("value") if isinstance(payload, dict) else None
            if isinstance(value, dict):
                raise WebDriverError(e.code, value.get("error", "unknown error"), value.get("message", "")) from None
            raise WebDriverError(e.code, "unknown error", str(payload)) from None
        return payload.get("value") if isinstance(payload, dict) else payload

    def new_session(self, binary, args=("--automation",), browser_name=None, timeout=SESSION_TIMEOUT_S):
        always = {"webkitgtk:browserOptions": {"binary": binary, "args": list(args)}}
        if browser_name:
            always["browserName"] = browser_name
        seen = os.path.getsize(self._log_path) if self._log_path else 0
        outcome = {}

        def ask():
            try:
                outcome["value"] = self.request(
                    "POST", "/session", {"capabilities": {"alwaysMatch": always}}, timeout=timeout
                )
            except BaseException as e:  # handed to the caller below
                outcome["error"] = e

        asking = threading.Thread(target=ask, daemon=True)
        asking.start()
        # The session comes, fails, or never can: the application's log says so at its start.
        while asking.is_alive():
            asking.join(0.2)
            if asking.is_alive() and self._log_path and self._inspector_port_taken(seen):
                raise InspectorPortTaken("the application could not listen on the inspector port it was given")
        error = outcome.get("error")
        if isinstance(error, (socket.timeout, TimeoutError)):
            raise RuntimeError(
                f"no WebDriver session within {timeout} s: does the application allow automation?"
            ) from error
        if error is not None:
            raise error
        value = outcome["value"]
        return Session(self, value["sessionId"], value.get("capabilities", {}))

    def _inspector_port_taken(self, since):
        with open(self._log_path, "rb") as log:
            log.seek(since)
            return INSPECTOR_PORT_TAKEN in log.read()

    def stop(self):
        self.stop_process()
        if self._log is not subprocess.DEVNULL and not self._log.closed:
            self._log.close()

    def stop_process(self):
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait(5)


class Session:
    def __init__(self, driver, session_id, capabilities):
        self.driver = driver
        self.id = session_id
        self.capabilities = capabilities

    def _call(self, method, path, body=None, timeout=REQUEST_TIMEOUT_S):
        return self.driver.request(method, f"/session/{self.id}{path}", body, timeout=timeout)

    def set_timeouts(self, script_ms=None, page_load_ms=None, implicit_ms=None):
        body = {}
        if script_ms is not None:
            body["script"] = script_ms
        if page_load_ms is not None:
            body["pageLoad"] = page_load_ms
        if implicit_ms is not None:
            body["implicit"] = implicit_ms
        self._call("POST", "/timeouts", body)

    def url(self):
        return self._call("GET", "/url")

    def navigate(self, url):
        self._call("POST", "/url", {"url": url})

    def title(self):
        return self._call("GET", "/title")

    def set_window_size(self, width, height):
        self._call("POST", "/window/rect", {"width": width, "height": height})

    def find(self, css):
        value = self._call("POST", "/element", {"using": "css selector", "value": css})
        return next(iter(value.values()))

    def element_text(self, element):
        return self._call("GET", f"/element/{element}/text")

    def element_attribute(self, element, name):
        return self._call("GET", f"/element/{element}/attribute/{name}")

    # The driver's own pointer and keyboard: it refuses an element that is hidden, covered or disabled.
    def click(self, element):
        self._call("POST", f"/element/{element}/click", {})

    def clear(self, element):
        self._call("POST", f"/element/{element}/clear", {})

    def send_keys(self, element, text):
        self._call("POST", f"/element/{element}/value", {"text": text})

    def execute(self, script, *args):
        if "location.reload()" in script:
            # The page that is about to go is marked first: a wait for the new page's state
            # (harness.App.wait_for_status) is then never answered by the old one, which goes on
            # answering for a while on a loaded machine.
            script = RELOADED_PAGE_MARK + script
        return self._call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self._call("POST", "/execute/async", {"script": script, "args": list(args)})

    def screenshot_png(self):
        return base64.b64decode(self._call("GET", "/screenshot"))

    def wait_for(self, predicate, timeout_s=15, interval_s=0.1, what="condition"):
        deadline = time.monotonic() + timeout_s
        last = None
        while time.monotonic() < deadline:
            try:
                last = predicate()
            except WebDriverError as e:
                # An element a script found was taken out of the page before the driver could hand
                # it back (the page is still drawing): not there yet.
                if e.error != "stale element reference":
                    raise
                last = None
            if last:
                return last
            time.sleep(interval_s)
        raise AssertionError(f"timed out after {timeout_s} s waiting for {what} (last: {last!r})")

    def close(self):
        try:
            self.driver.request("DELETE", f"/session/{self.id}", timeout=20)
        except (OSError, WebDriverError):
            pass
