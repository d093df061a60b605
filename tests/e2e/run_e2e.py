#!/usr/bin/python3
"""Runs the end-to-end tests against a built application.

usage: run_e2e.py --exe build/tolvarek [--artifacts DIR] [--screens DIR] [--summary FILE] [-k PATTERN]
                  [--jobs N]

With --jobs 1 every test runs in this process, one class after another: that needs a display and a
session bus (run it under xvfb-run and dbus-run-session). With more jobs (the default: half the
cores, at most 6; TOLVAREK_E2E_JOBS overrides it) each test class runs in a process of its own,
at most N at a time, each on an X server of its own (Xvfb), a session bus of its own and a fresh
sandbox; their results are merged into one summary of the same shape.

Every run gets a fresh sandbox (HOME, XDG_*, VANDRELIX_DB_PATH), so the real user's files are never
touched; the sandbox is kept when a test fails, for its logs. A skipped test fails the run unless
EXPECTED_SKIPS names it.
"""

import argparse
import atexit
import json
import os
import shutil
import signal
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import socket_dirs  # noqa: E402

# Tests that may skip without failing the run, by test id, with the reason. None may today: a
# skip that is not listed here is counted as a failure.
EXPECTED_SKIPS = {}


def make_sandbox():
    root = tempfile.mkdtemp(prefix="tolvarek-e2e-")
    dirs = {name: os.path.join(root, name) for name in ("home", "data", "config", "cache", "state")}
    # A blank in the data directory shows whether paths survive their trip through file:// URIs.
    dirs["data"] = os.path.join(root, "data home")
    for path in dirs.values():
        os.makedirs(path)
    # The sockets' folder is short whatever TMPDIR is (see socket_dirs); removed when the run ends.
    dirs["runtime"] = socket_dirs.short_private_dir("tvr")
    atexit.register(socket_dirs.remove_all)
    os.symlink(dirs["runtime"], os.path.join(root, "runtime"))
    os.environ.update(
        HOME=dirs["home"],
        XDG_DATA_HOME=dirs["data"],
        XDG_CONFIG_HOME=dirs["config"],
        XDG_CACHE_HOME=dirs["cache"],
        XDG_STATE_HOME=dirs["state"],
        XDG_RUNTIME_DIR=dirs["runtime"],
        VANDRELIX_DB_PATH=os.path.join(dirs["data"], "vandrelix.db3"),
        TOLVAREK_E2E_SANDBOX=root,
    )
    install_recording_opener(dirs["data"], dirs["config"], os.path.join(root, "opened.txt"))
    # The accessibility bus is not part of what is tested and only adds warnings.
    os.environ.setdefault("NO_AT_BRIDGE", "1")
    return root


def install_recording_opener(data_home, config_home, record_file):
    """Makes record_open.sh the sandbox's default program for web pages, mail, folders and PDFs.

    The application opens addresses through the desktop's own lookup of default programs; inside
    the sandbox that lookup finds this entry, so nothing is really opened and the tests can read
    what would have been.
    """
    apps = os.path.join(data_home, "applications")
    os.makedirs(apps)
    types = ["x-scheme-handler/https", "x-scheme-handler/http", "x-scheme-handler/mailto", "inode/directory", "application/pdf"]
    with open(os.path.join(apps, "tolvarek-e2e-opener.desktop"), "w") as f:
        f.write(
            "[Desktop Entry]\nType=Application\nName=Tolvarek e2e opener\nNoDisplay=true\n"
            f'Exec="{os.path.join(HERE, "record_open.sh")}" %u\n'
            f"MimeType={';'.join(types)};\n"
        )
    with open(os.path.join(config_home, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n" + "".join(f"{t}=tolvarek-e2e-opener.desktop\n" for t in types))
    open(record_file, "w").close()
    os.environ["TOLVAREK_E2E_OPENED"] = record_file


class CountingResult(unittest.TextTestResult):
    """Counts each case of a table (subTest) as one test, like the failures list does."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.passed = 0
        self._with_subtests = set()

    def addSubTest(self, test, subtest, outcome):
        super().addSubTest(test, subtest, outcome)
        self._with_subtests.add(test.id())
        if outcome is None:
            self.passed += 1

    def addSuccess(self, test):
        super().addSuccess(test)
        if test.id() not in self._with_subtests:
            self.passed += 1


def default_jobs():
    """TOLVAREK_E2E_JOBS, else half the cores this process may use, at most 6 (each class runs a whole
    WebKit browser, whose waits must keep their margin on a loaded machine)."""
    wanted = os.environ.get("TOLVAREK_E2E_JOBS")
    if wanted:
        return max(1, int(wanted))
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else (os.cpu_count() or 2)
    return max(1, min(6, cores // 2))


def parse_args(argv=None):
    parser = argparse.ArgumentParser(description="Runs the end-to-end tests against a built application.")
    parser.add_argument("--exe", required=True)
    parser.add_argument("--artifacts")
    # Where the screen pictures go (test_screens.py); by default a folder of the artifacts.
    parser.add_argument("--screens")
    parser.add_argument("--summary")
    parser.add_argument("-k", dest="pattern", action="append")
    parser.add_argument("--jobs", type=int, default=None,
                        help="test classes run at once, each on its own X server and session bus "
                             "(default: TOLVAREK_E2E_JOBS, else half the cores, at most 6; 1 runs them here, in order)")
    parser.add_argument("--class-timeout", type=int, default=900,
                        help="seconds one class may take when classes run in processes of their own")
    # One class only (module.Class), in this process: what each parallel worker runs.
    parser.add_argument("--only", help=argparse.SUPPRESS)
    return parser.parse_args(argv)


def load_suite(patterns, only=None):
    sys.path.insert(0, HERE)
    loader = unittest.TestLoader()
    if patterns:
        loader.testNamePatterns = [p if "*" in p else f"*{p}*" for p in patterns]
    if only:
        return loader.loadTestsFromName(only)
    return loader.discover(HERE, pattern="test_*.py", top_level_dir=HERE)


def main():
    opts = parse_args()
    exe = os.path.abspath(opts.exe)
    if not os.access(exe, os.X_OK):
        print(f"e2e: no executable at {exe}", file=sys.stderr)
        return 2
    if not shutil.which("WebKitWebDriver"):
        print("e2e: WebKitWebDriver not found (Debian package webkit2gtk-driver)", file=sys.stderr)
        return 2
    jobs = opts.jobs if opts.jobs is not None else default_jobs()
    if jobs > 1 and not opts.only:
        import e2e_parallel  # noqa: E402

        return e2e_parallel.run(opts, exe, jobs)
    return run_here(opts, exe)


def run_here(opts, exe):
    if not os.environ.get("DISPLAY"):
        print("e2e: no DISPLAY; run under xvfb-run", file=sys.stderr)
        return 2

    # A time-out's SIGTERM must still stop the driver and the application (their own process group).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    sandbox = make_sandbox()
    artifacts = os.path.abspath(opts.artifacts or os.path.join(sandbox, "artifacts"))
    os.makedirs(artifacts, exist_ok=True)
    os.environ["TOLVAREK_E2E_EXE"] = exe
    os.environ["TOLVAREK_E2E_ARTIFACTS"] = artifacts
    if opts.screens:
        os.environ["TOLVAREK_E2E_SCREENS"] = os.path.abspath(opts.screens)
    print(f"e2e: sandbox {sandbox}, artifacts {artifacts}")

    sys.path.insert(0, HERE)
    import harness  # noqa: E402  (needs the sandbox environment first)

    suite = load_suite(opts.pattern, opts.only)
    runner = unittest.TextTestRunner(stream=sys.stdout, verbosity=2, resultclass=CountingResult)
    started = time.monotonic()
    try:
        result = runner.run(suite)
    finally:
        harness.stop_app()

    failed = len(result.failures) + len(result.errors) + len(result.unexpectedSuccesses)
    skipped = len(result.skipped)
    unexpected = [(test, reason) for test, reason in result.skipped if test.id() not in EXPECTED_SKIPS]
    for test, reason in unexpected:
        print(f"e2e: unexpected skip: {test.id()}: {reason}")
    passed = result.passed
    summary = {
        "passed": passed,
        "failed": failed,
        "skipped": skipped,
        "unexpected_skips": len(unexpected),
        "seconds": round(time.monotonic() - started, 1),
    }
    if opts.summary:
        with open(opts.summary, "w") as f:
            json.dump(summary, f)
    print(f"e2e: {passed} passed, {failed} failed, {skipped} skipped ({len(unexpected)} unexpected)")
    if failed == 0 and not unexpected and result.testsRun > 0:
        shutil.rmtree(sandbox, ignore_errors=True)
        return 0
    print(f"e2e: sandbox kept for inspection: {sandbox}")
    return 1


if __name__ == "__main__":
    sys.exit(main())
