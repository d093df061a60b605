"""One running application per session: a second launch hands over to the first and ends.

The window's page starts loading before the application registers on the session bus, so these
tests start the executable as a user does (no automation), on a session bus and a home of their
own: the driven instance of the other modules holds the application's name on the common bus.
"""

import os
import selectors
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

EXE = os.environ.get("TOLVAREK_E2E_EXE", "")
PAINT_LINE = "first paint"


APP_ID = "app.tolvarek.desktop"


def descendants(pid):
    """The processes below `pid`, by walking /proc's parent links."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(parent, []).append(int(entry))
    found, pending = [], [pid]
    while pending:
        for child in children.get(pending.pop(), []):
            found.append(child)
            pending.append(child)
    return found


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


class Output:
    """Collects what a child writes on its standard output, line by line, without blocking."""

    def __init__(self, process):
        self.process = process
        self.text = ""
        self.selector = selectors.DefaultSelector()
        self.selector.register(process.stdout, selectors.EVENT_READ)

    def wait_for(self, needle, timeout_s):
        deadline = time.monotonic() + timeout_s
        while needle not in self.text:
            left = deadline - time.monotonic()
            if left <= 0 or not self.selector.select(left):
                return False
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                return needle in self.text
            self.text += chunk.decode("utf-8", "replace")
        return True

    def rest(self):
        """Everything left once the child has ended."""
        self.text += self.process.stdout.read().decode("utf-8", "replace")
        return self.text


@unittest.skipUnless(EXE and shutil.which("dbus-daemon"), "needs the executable and dbus-daemon")
class SingleInstanceTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tolvarek-single-")
        self.addCleanup(shutil.rmtree, self.root, True)
        bus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL
        )
        self.addCleanup(self.stop, bus)
        address = bus.stdout.readline().decode().strip()
        self.assertTrue(address, "the private session bus gave no address")
        self.env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address, NO_COLOR="1")
        for name in ("HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
            path = os.path.join(self.root, name.lower())
            os.makedirs(path)
            self.env[name] = path
        self.env["VANDRELIX_DB_PATH"] = os.path.join(self.env["XDG_DATA_HOME"], "vandrelix.db3")

    def launch(self, *args):
        process = subprocess.Popen([EXE, *args], env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop, process)
        return process

    @staticmethod
    def stop(process):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        if process.stdout:
            process.stdout.close()

    def test_a_second_launch_hands_over_and_ends_while_the_first_keeps_its_window(self):
        first = self.launch()
        first_out = Output(first)
        self.assertTrue(first_out.wait_for(PAINT_LINE, 60), f"the first launch never painted: {first_out.text[-800:]}")

        for args in ([], ["tolvarek://patients/1"]):
            with self.subTest(args=args):
                second = self.launch(*args)
                try:
                    status = second.wait(30)
                except subprocess.TimeoutExpired:
                    self.fail("the second launch kept running instead of handing over")
                self.assertEqual(status, 0)
                self.assertNotIn(PAINT_LINE, Output(second).rest(), "the second launch opened a window of its own")
                self.assertIsNone(first.poll(), "the first instance ended when the second launched")

        # The window that painted is the one that ends cleanly on SIGTERM.
        first.send_signal(signal.SIGTERM)
        self.assertEqual(first.wait(30), 0)

    def test_the_early_page_runs_in_the_sandbox_under_the_application_name(self):
        # The page starts before the application registers: its web process must still be
        # sandboxed and known to the desktop portals by the application's own name.
        first = self.launch()
        self.assertTrue(Output(first).wait_for(PAINT_LINE, 60))
        web = [pid for pid in descendants(first.pid) if process_name(pid).startswith("WebKitWebProces")]
        self.assertTrue(web, "no web process below the application")
        for pid in web:
            with open(f"/proc/{pid}/root/.flatpak-info") as f:
                info = f.read()
            self.assertIn(f"name={APP_ID}", info)

    def test_a_launch_opens_its_window_when_the_instance_holding_the_name_does_not_answer(self):
        # A stopped instance keeps its name on the bus and answers nothing, as a hung one or one
        # still ending after a kill: the launch waits a bounded time, then runs on its own.
        first = self.launch()
        self.assertTrue(Output(first).wait_for(PAINT_LINE, 60))
        first.send_signal(signal.SIGSTOP)
        self.addCleanup(lambda: first.poll() is None and first.send_signal(signal.SIGCONT))
        second = self.launch()
        second_out = Output(second)
        painted = second_out.wait_for(PAINT_LINE, 60)
        self.assertTrue(painted, f"the launch beside an instance that does not answer opened no window: {second_out.text[-800:]}")
        self.assertIsNone(second.poll(), "the launch ended instead of running on its own")
        first.send_signal(signal.SIGCONT)

    def test_a_launch_after_the_first_ended_runs_on_its_own(self):
        first = self.launch()
        self.assertTrue(Output(first).wait_for(PAINT_LINE, 60))
        first.send_signal(signal.SIGTERM)
        self.assertEqual(first.wait(30), 0)

        again = self.launch()
        again_out = Output(again)
        self.assertTrue(again_out.wait_for(PAINT_LINE, 60), f"the next launch never painted: {again_out.text[-800:]}")
        self.assertIsNone(again.poll())


if __name__ == "__main__":
    unittest.main()
