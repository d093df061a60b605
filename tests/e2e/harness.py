"""The running application under WebKitWebDriver, shared by the end-to-end test modules.

One application process serves the tests that do not open the vault (start-up is the slow part);
a test class that works in a vault starts the application again on a vault of its own, so no class
depends on what another left behind (classes may run in processes of their own, side by side). run_e2e.py stops the last one at the end. The sandbox
environment (HOME, XDG_*, VANDRELIX_DB_PATH) is set by run_e2e.py before anything starts, so the
driver and the application inherit it.
"""

import os
from dataclasses import dataclass

import socket_dirs
from webdriver import Driver, InspectorPortTaken

APP_SCHEME = "tolvarek:"
START_URL = os.environ.get("TOLVAREK_E2E_START_URL", "tolvarek://localhost/index.html")

# Calls the page bridge from an async script; the reply keeps a failure's rejected value as is.
_INVOKE_JS = """
const [command, args, done] = arguments;
const bridge = window.__TOLVAREK__;
if (!bridge || typeof bridge.invoke !== "function") { done({ bridge: false }); return; }
let promise;
try {
  promise = args === null ? bridge.invoke(command) : bridge.invoke(command, args);
} catch (e) {
  done({ bridge: true, ok: false, error: { thrown: String(e && e.message || e) } });
  return;
}
Promise.resolve(promise).then(
  (value) => done({ bridge: true, ok: true, value: value === undefined ? null : value }),
  (error) => done({ bridge: true, ok: false,
                    error: error instanceof Error ? { jsError: error.message } : (error === undefined ? null : error) }),
);
"""


@dataclass
class Reply:
    ok: bool
    value: object = None
    error: object = None


class App:
    def __init__(self, exe, artifacts_dir):
        socket_dirs.warn_if_long(os.environ.get("XDG_RUNTIME_DIR", ""))
        self.exe = exe
        self.artifacts_dir = artifacts_dir
        # Must equal the name the application gives its automation sessions.
        browser_name = os.environ.get("TOLVAREK_E2E_BROWSER_NAME", "tolvarek")
        # The inspector port the driver picks can be taken by another socket of a busy machine
        # before the application listens on it; a new driver picks another.
        for attempt in range(3):
            self.driver = Driver(log_path=os.path.join(artifacts_dir, "webdriver.log"))
            try:
                self.session = self.driver.new_session(exe, ["--automation"], browser_name=browser_name)
                break
            except InspectorPortTaken:
                self.driver.stop()
                if attempt == 2:
                    raise
            except BaseException:
                self.driver.stop()
                raise
        try:
            self.session.set_timeouts(script_ms=30_000, page_load_ms=30_000)
            if not str(self.session.url()).startswith(APP_SCHEME):
                self.session.navigate(START_URL)
            # The page's own start-up calls (language, consent) come before any test's calls.
            started = (
                "const s = document.getElementById('status');"
                "return document.readyState === 'complete' && (!s || s.dataset.state !== 'loading');"
            )
            self.session.wait_for(lambda: self.session.execute(started), 20, what="page start")
        except BaseException:
            self.driver.stop()
            raise

    def invoke(self, command, args=None):
        raw = self.session.execute_async(_INVOKE_JS, command, args)
        if not isinstance(raw, dict) or not raw.get("bridge"):
            raise AssertionError(f"the page has no window.__TOLVAREK__ bridge (got {raw!r})")
        return Reply(ok=bool(raw.get("ok")), value=raw.get("value"), error=raw.get("error"))

    def wait_for_status(self, state, timeout_s=20):
        # A page whose reload was asked for (webdriver.Session.execute marks it) answers nothing:
        # the state waited for is the new page's.
        script = "const s = document.getElementById('status'); return s && !window.__tvOldPage ? s.dataset.state : null;"
        return self.session.wait_for(lambda: self.session.execute(script) == state, timeout_s, what=f"status {state}")

    def stop(self):
        try:
            self.session.close()
        finally:
            self.driver.stop()


_app = None
_start_failure = None


def app():
    """The shared application; a failed start is reported once and then re-raised, not retried."""
    global _app, _start_failure
    if _start_failure is not None:
        raise RuntimeError(f"the application did not start: {_start_failure}")
    if _app is None:
        try:
            _app = App(os.environ["TOLVAREK_E2E_EXE"], os.environ["TOLVAREK_E2E_ARTIFACTS"])
        except Exception as e:
            _start_failure = e
            raise
    return _app


def stop_app():
    global _app
    if _app is not None:
        try:
            _app.stop()
        finally:
            _app = None


def app_with_own_vault(name, password=None):
    """A newly started application whose vault file is its own: not yet created, or created (and
    left locked) with `password` when one is given."""
    stop_app()
    vault_dir = os.path.join(os.environ["TOLVAREK_E2E_SANDBOX"], "vaults", name)
    os.makedirs(vault_dir)
    os.environ["VANDRELIX_DB_PATH"] = os.path.join(vault_dir, "vandrelix.db3")
    started = app()
    state = started.invoke("check_database_state")
    if not state.ok:
        raise AssertionError(f"the vault commands do not answer: {state.error!r}")
    if password is not None:
        made = started.invoke("save_master_password", {"password": password})
        if not made.ok:
            raise AssertionError(f"the vault could not be created: {made.error!r}")
        locked = started.invoke("lock_database")
        if not locked.ok:
            raise AssertionError(f"the new vault could not be locked: {locked.error!r}")
    return started
