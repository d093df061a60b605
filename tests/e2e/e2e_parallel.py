"""Runs the end-to-end test classes side by side, for run_e2e.py.

Each class runs in a process of its own (run_e2e.py --only CLASS) on a private X server (Xvfb, one
per worker, kept between its classes), under a session bus of its own (dbus-run-session), with a
fresh sandbox and an artifacts folder of its own; at most `jobs` at once, the longest known first.
The classes' summaries are merged into the one summary run_e2e.py writes when it runs them itself.
"""

import json
import os
import queue
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import uuid

import socket_dirs

HERE = os.path.dirname(os.path.abspath(__file__))
RUNNER = os.path.join(HERE, "run_e2e.py")
SCREEN = "1600x1000x24"

# Rough seconds of the classes that take longest (measured six at a time on a loaded machine), so
# that they start first and the run does not end waiting on one of them. A class not named here
# counts as a short one; the figures only order the start.
LONG_CLASSES = {
    "test_screens.EnglishScreensTest": 130, "test_screens.FrenchScreensTest": 130,
    "test_email.EnglishEmailScreensTest": 100, "test_email.FrenchEmailScreensTest": 95,
    "test_date_field.DateFieldTest": 65,
    "test_invoices.EnglishInvoiceScreensTest": 60, "test_invoices.FrenchInvoiceScreensTest": 60,
    "test_backup_cloud.EnglishCloudBackupTest": 55, "test_backup_cloud.FrenchCloudBackupTest": 55,
    "test_tariffs.EnglishTariffScreensTest": 50, "test_tariffs.FrenchTariffScreensTest": 50,
    "test_sessions.SessionsTest": 35, "test_backup.EnglishBackupScreensTest": 33, "test_backup.FrenchBackupScreensTest": 33,
}

# The class runs under way (process, token), ended when the whole run is stopped.
_running = {}
_running_lock = threading.Lock()


def test_classes(suite):
    """The classes of `suite` in their order, each with its number of tests, and the load errors."""
    classes, broken = {}, []

    def walk(node):
        for test in node:
            if isinstance(test, unittest.TestSuite):
                walk(test)
            elif type(test).__module__ == "unittest.loader":  # a module that failed to import
                broken.append(test)
            else:
                name = f"{type(test).__module__}.{type(test).__qualname__}"
                classes[name] = classes.get(name, 0) + 1

    walk(suite)
    return classes, broken


class Display:
    """An Xvfb server of our own; -displayfd lets it choose a free display number itself."""

    def __init__(self, log_path):
        self._log = open(log_path, "ab")
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", SCREEN, "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=self._log, stderr=subprocess.STDOUT,
            start_new_session=True,
        )
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 60
        try:
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([read_end], [], [], left)[0]:
                    raise RuntimeError("Xvfb did not report its display in 60 s")
                chunk = os.read(read_end, 16)
                if not chunk:
                    raise RuntimeError(f"Xvfb ended before it reported its display (status {self.process.wait()})")
                number += chunk
        except BaseException:
            self.stop()
            raise
        finally:
            os.close(read_end)
        self.name = f":{int(number)}"

    def alive(self):
        return self.process.poll() is None

    def stop(self):
        if self._log.closed:
            return
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(10)
        self._log.close()


def worker_ports(index):
    """The loopback ports a worker's driver may listen on: a range of its own, below the kernel's
    ephemeral ports (which the test servers take by asking for port 0)."""
    low = 20000 + 200 * index
    return f"{low}-{low + 199}"


def processes_marked(token):
    """The processes whose environment carries `token` (a class's run and all it started)."""
    needle = f"TOLVAREK_E2E_RUN={token}".encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if needle in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            pass
    return found


def end_marked(token):
    """Ends what a class left running (a driver or browser outside its process group)."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        pids = processes_marked(token)
        if not pids:
            return
        for pid in pids:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and processes_marked(token):
            time.sleep(0.1)


def stop_running():
    with _running_lock:
        running = dict(_running)
    for process in running.values():
        try:
            os.killpg(process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    for token, process in running.items():
        try:
            process.wait(30)
        except subprocess.TimeoutExpired:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        end_marked(token)


def run_class(name, display, opts, exe, artifacts, class_timeout, ports):
    """Runs one class in its own process; returns its summary with its name, time and log."""
    own = os.path.join(artifacts, name)
    os.makedirs(own, exist_ok=True)
    summary_path = os.path.join(own, "summary.json")
    log_path = os.path.join(own, "output.log")
    command = ["dbus-run-session", "--", sys.executable, RUNNER, "--exe", exe, "--artifacts", own,
               "--summary", summary_path, "--jobs", "1", "--only", name]
    if opts.screens:
        command += ["--screens", os.path.abspath(opts.screens)]
    for pattern in opts.pattern or []:
        command += ["-k", pattern]
    token = uuid.uuid4().hex
    env = dict(os.environ, DISPLAY=display.name, TOLVAREK_E2E_RUN=token, TOLVAREK_E2E_JOBS="1", NO_AT_BRIDGE="1",
               TOLVAREK_E2E_PORTS=ports)
    for var in ("DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY", "WAYLAND_DISPLAY"):
        env.pop(var, None)
    # A temporary folder of the class's own: the application keeps its work files (invoice
    # previews, the office converter's profile) under it, and two at once must not share them. The
    # bus and what it starts (the keyring) get a home of their own too; the class's run makes its
    # sandbox inside. The name stays short: socket paths are made under it.
    root = tempfile.mkdtemp(prefix="tve", dir=os.environ.get("TMPDIR") or "/tmp")
    env["TMPDIR"] = os.path.join(root, "t")
    os.makedirs(env["TMPDIR"])
    for var, sub in (("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                     ("XDG_CACHE_HOME", "cache"), ("XDG_STATE_HOME", "state")):
        env[var] = os.path.join(root, "bus", sub)
        os.makedirs(env[var], mode=0o700)
    # The keyring's sockets: a short folder whatever TMPDIR is (see socket_dirs).
    bus_runtime = socket_dirs.short_private_dir("tvb")
    env["XDG_RUNTIME_DIR"] = bus_runtime
    started = time.monotonic()
    note = None
    with open(log_path, "wb") as log:
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, env=env,
                                   start_new_session=True)
        with _running_lock:
            _running[token] = process
        try:
            status = process.wait(class_timeout)
        except subprocess.TimeoutExpired:
            note = f"stopped after {class_timeout} s"
            os.killpg(process.pid, signal.SIGTERM)
            try:
                status = process.wait(30)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                status = process.wait()
        finally:
            with _running_lock:
                _running.pop(token, None)
    end_marked(token)
    socket_dirs.remove(bus_runtime)
    seconds = round(time.monotonic() - started, 1)
    try:
        with open(summary_path) as f:
            result = json.load(f)
    except (OSError, ValueError):
        result = {"passed": 0, "failed": 0, "skipped": 0, "unexpected_skips": 0}
        note = note or f"no summary (status {status})"
    if status != 0 and result["failed"] == 0 and result["unexpected_skips"] == 0:
        # A run that fails without a failed test (a crash, a time-out, a class that could not start).
        result["failed"] = 1
        note = note or f"status {status}"
    with open(log_path, encoding="utf-8", errors="replace") as f:
        output = f.read()
    if result["failed"] == 0 and result["unexpected_skips"] == 0:
        shutil.rmtree(root, ignore_errors=True)
    else:
        note = f"{note}; " if note else ""
        note += f"its files are kept in {root}"
    return {"class": name, "passed": result["passed"], "failed": result["failed"], "skipped": result["skipped"],
            "unexpected_skips": result["unexpected_skips"], "seconds": seconds, "status": status, "note": note,
            "output": output}


def run(opts, exe, jobs):
    for tool in ("Xvfb", "dbus-run-session"):
        if not shutil.which(tool):
            print(f"e2e: {tool} not found (packages xvfb, dbus)", file=sys.stderr)
            return 2
    import run_e2e  # noqa: E402  (this module is imported from it; the loader lives there)

    classes, broken = test_classes(run_e2e.load_suite(opts.pattern))
    artifacts = os.path.abspath(opts.artifacts or os.path.join(os.environ.get("TMPDIR", "/tmp"), f"tolvarek-e2e-artifacts-{os.getpid()}"))
    os.makedirs(artifacts, exist_ok=True)
    order = sorted(classes, key=lambda name: -LONG_CLASSES.get(name, 0))
    jobs = max(1, min(jobs, len(order)))
    print(f"e2e: {len(order)} classes, {sum(classes.values())} tests, {jobs} at a time; artifacts {artifacts}", flush=True)

    todo = queue.Queue()
    for name in order:
        todo.put(name)
    results, lock = [], threading.Lock()
    stopping = threading.Event()
    displays = []

    def worker(index):
        display = None
        try:
            while not stopping.is_set():
                try:
                    name = todo.get_nowait()
                except queue.Empty:
                    return
                if display is None or not display.alive():
                    if display is not None:
                        display.stop()
                    display = Display(os.path.join(artifacts, f"xvfb-{index}.log"))
                    displays.append(display)
                result = run_class(name, display, opts, exe, artifacts, opts.class_timeout, worker_ports(index))
                with lock:
                    results.append(result)
                    verdict = "ok" if result["failed"] == 0 and result["unexpected_skips"] == 0 else "FAILED"
                    print(f"\n== e2e [{len(results)}/{len(order)}] {name}: {verdict}, {result['passed']} passed, "
                          f"{result['failed']} failed, {result['skipped']} skipped in {result['seconds']} s "
                          f"(display {display.name}){'; ' + result['note'] if result['note'] else ''}")
                    sys.stdout.write(result["output"])
                    sys.stdout.flush()
        except Exception as e:  # a display that will not start: the classes left fail, named
            with lock:
                print(f"e2e: worker {index} stopped: {e}", flush=True)
        finally:
            if display is not None:
                display.stop()

    started = time.monotonic()
    previous = signal.getsignal(signal.SIGTERM)

    def on_term(*_):
        stopping.set()
        raise SystemExit(143)

    signal.signal(signal.SIGTERM, on_term)
    threads = [threading.Thread(target=worker, args=(i,), daemon=True) for i in range(jobs)]
    try:
        for t in threads:
            t.start()
        for t in threads:
            while t.is_alive():
                t.join(1)
    except BaseException:
        # Stopped from outside (a time-out, ^C): nothing of the run stays behind.
        stopping.set()
        stop_running()
        for display in displays:
            display.stop()
        raise
    finally:
        signal.signal(signal.SIGTERM, previous)

    ran = {r["class"] for r in results}
    never = [name for name in order if name not in ran]
    for name in never:
        print(f"e2e: {name} did not run")
    for test in broken:
        print(f"e2e: could not load {test.id()}: {getattr(test, '_exception', '')}")
    passed = sum(r["passed"] for r in results)
    failed = sum(r["failed"] for r in results) + len(never) + len(broken)
    skipped = sum(r["skipped"] for r in results)
    unexpected = sum(r["unexpected_skips"] for r in results)
    seconds = round(time.monotonic() - started, 1)
    summary = {
        "passed": passed,
        "failed": failed,
        "skipped": skipped,
        "unexpected_skips": unexpected,
        "seconds": seconds,
        "jobs": jobs,
        "classes": [{k: r[k] for k in ("class", "passed", "failed", "skipped", "seconds", "note")}
                    for r in sorted(results, key=lambda r: -r["seconds"])],
    }
    if opts.summary:
        with open(opts.summary, "w") as f:
            json.dump(summary, f, indent=1)
    print("\n== e2e classes by time")
    for r in summary["classes"]:
        print(f"{r['seconds']:8.1f} s  {r['class']}{'  FAILED' if r['failed'] else ''}")
    print(f"e2e: {passed} passed, {failed} failed, {skipped} skipped ({unexpected} unexpected) "
          f"in {seconds} s with {jobs} jobs")
    return 0 if failed == 0 and unexpected == 0 and results else 1
