"""The application shell's commands, called from the page through the real IPC bridge.

The vault is never unlocked here: the data commands answer their locked-vault failures.
"""

import json
import os
import unittest
import urllib.parse

import harness

UNAUTHORIZED = {"Unauthorized": "[require_unlocked_database] unauthorized"}


def invalid_args(key, command, reason):
    return f"invalid args `{key}` for command `{command}`: {reason}"


class BridgeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = harness.app()

    def test_bridge_object_is_present(self):
        kind = self.app.session.execute("return typeof (window.__TOLVAREK__ && window.__TOLVAREK__.invoke);")
        self.assertEqual(kind, "function")

    def test_shell_commands_answer_through_the_bridge(self):
        # (command, arguments or None for no object, expected ok, expected value or rejected value)
        cases = [
            ("get_ai_mode", None, True, "local"),
            ("get_ai_mode", {"anything": [1, 2]}, True, "local"),
            ("auto_update_enabled", None, True, True),
            ("get_app_setting", {"key": "agenda.display"}, False, UNAUTHORIZED),
            ("set_app_setting", {"key": "agenda.display", "value": "week"}, False, UNAUTHORIZED),
            ("get_onboarding_status", None, False, "database is locked"),
            ("mark_onboarding_complete", {}, False, "database is locked"),
            ("reset_onboarding", None, False, "database is locked"),
            ("set_app_locale", {"locale": "en"}, True, None),
            ("set_app_locale", {"locale": "de"}, False, "unsupported locale"),
            ("set_app_locale", {"locale": "fr"}, True, None),
            ("set_telemetry_consent", {"granted": True}, True, None),
            ("set_telemetry_consent", {"granted": False}, True, None),
            ("nope", None, False, "Command nope not found"),
            ("Get_ai_mode", None, False, "Command Get_ai_mode not found"),
            ("seed_database", {}, False, "Command seed_database not found"),
            (
                "get_app_setting",
                {},
                False,
                invalid_args("key", "get_app_setting", "command get_app_setting missing required key key"),
            ),
            (
                "set_app_setting",
                {"value": "x"},
                False,
                invalid_args("key", "set_app_setting", "command set_app_setting missing required key key"),
            ),
            (
                "set_telemetry_consent",
                None,
                False,
                invalid_args("granted", "set_telemetry_consent", "command set_telemetry_consent missing required key granted"),
            ),
        ]
        for command, args, ok, expected in cases:
            with self.subTest(command=command, args=args):
                reply = self.app.invoke(command, args)
                got = reply.value if reply.ok else reply.error
                self.assertEqual((reply.ok, got), (ok, expected))

    def test_wrong_argument_types_answer_the_reader_message(self):
        # The reader's wording is its own; the frame and the key are fixed.
        cases = [
            ("set_telemetry_consent", {"granted": "yes"}, "granted"),
            ("set_app_locale", {"locale": 5}, "locale"),
            ("get_app_setting", {"key": None}, "key"),
            ("open_support_page", {"locale": ["fr"]}, "locale"),
        ]
        for command, args, key in cases:
            with self.subTest(command=command, args=args):
                reply = self.app.invoke(command, args)
                self.assertFalse(reply.ok, reply)
                self.assertIsInstance(reply.error, str)
                prefix = f"invalid args `{key}` for command `{command}`: "
                self.assertTrue(reply.error.startswith(prefix), reply.error)
                self.assertIn("invalid type", reply.error)

    def test_concurrent_calls_are_each_answered_once(self):
        replies = self.app.session.execute_async(
            """
            const done = arguments[arguments.length - 1];
            const b = window.__TOLVAREK__;
            const calls = [];
            for (let i = 0; i < 300; i++) {
              const c = i % 3 === 0 ? b.invoke("get_ai_mode")
                      : i % 3 === 1 ? b.invoke("get_onboarding_status")
                      : b.invoke("no_such_" + i);
              calls.push(c.then((v) => ["ok", v], (e) => ["err", e]));
            }
            Promise.all(calls).then(done);
            """
        )
        self.assertEqual(len(replies), 300)
        for i, reply in enumerate(replies):
            expected = (
                ["ok", "local"] if i % 3 == 0 else ["err", "database is locked"] if i % 3 == 1 else ["err", f"Command no_such_{i} not found"]
            )
            self.assertEqual(reply, expected, i)


class DiagnosticsAndSupportTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = harness.app()
        cls.data_home = os.path.realpath(os.environ["XDG_DATA_HOME"])

    def assert_bundle(self, result):
        self.assertEqual(sorted(result), ["bundle_dir", "diagnostics_path", "logs", "schema_version"])
        self.assertEqual(result["schema_version"], 1)
        bundle_dir = result["bundle_dir"]
        self.assertTrue(os.path.realpath(bundle_dir).startswith(self.data_home + os.sep), bundle_dir)
        self.assertEqual(os.path.basename(os.path.dirname(bundle_dir)), "diagnostics")
        self.assertEqual(os.path.basename(os.path.dirname(os.path.dirname(bundle_dir))), "support")
        self.assertRegex(os.path.basename(bundle_dir), r"^diagnostics-\d{8}-\d{6}$")
        self.assertEqual(result["diagnostics_path"], os.path.join(bundle_dir, "diagnostics.json"))
        with open(result["diagnostics_path"], encoding="utf-8") as f:
            text = f.read()
        self.assertFalse(text.endswith("\n"))
        info = json.loads(text)
        self.assertEqual(list(info), sorted(info))
        self.assertEqual(info["log_files"], result["logs"])
        for name in result["logs"]:
            self.assertTrue(name.startswith("app.log"), name)
            self.assertTrue(os.path.isfile(os.path.join(bundle_dir, name)), name)
        self.assertLessEqual(len(result["logs"]), 3)
        return info

    def test_diagnostics_bundle_is_written_inside_the_sandbox(self):
        self.assertEqual(self.app.invoke("set_app_locale", {"locale": "en"}).ok, True)
        self.assertEqual(self.app.invoke("set_telemetry_consent", {"granted": True}).ok, True)
        try:
            reply = self.app.invoke("create_diagnostics_bundle")
            self.assertTrue(reply.ok, reply)
            info = self.assert_bundle(reply.value)
            self.assertEqual(info["app_version"], "0.3.2")
            self.assertIs(info["database_locked"], True)
            self.assertIs(info["database_path_set"], True)
            self.assertEqual(info["locale"], "en")
            self.assertEqual(info["os"], "linux")
            self.assertIs(info["telemetry_consent_granted"], True)
            # The vault's path is never written into the bundle.
            with open(reply.value["diagnostics_path"], encoding="utf-8") as f:
                self.assertNotIn(os.environ["VANDRELIX_DB_PATH"], f.read())
            # Start-up logged something, so the live log file is among the copies.
            self.assertGreaterEqual(len(reply.value["logs"]), 1)
        finally:
            self.app.invoke("set_telemetry_consent", {"granted": False})
            self.app.invoke("set_app_locale", {"locale": "fr"})

    def test_bundle_record_keeps_its_key_order_on_the_wire(self):
        keys = self.app.session.execute_async(
            """
            const done = arguments[arguments.length - 1];
            window.__TOLVAREK__.invoke("export_diagnostics_bundle").then((r) => done(Object.keys(r)), (e) => done(e));
            """
        )
        self.assertEqual(keys, ["schema_version", "diagnostics_path", "logs", "bundle_dir"])

    def test_export_diagnostics_bundle_answers_the_same_record(self):
        reply = self.app.invoke("export_diagnostics_bundle", {"ignored": True})
        self.assertTrue(reply.ok, reply)
        info = self.assert_bundle(reply.value)
        self.assertIs(info["telemetry_consent_granted"], False)

    def opened_since(self, mark, count, timeout_s=10):
        """The addresses the recording opener received after `mark` lines, once `count` arrived."""

        def read():
            with open(os.environ["TOLVAREK_E2E_OPENED"], encoding="utf-8") as f:
                lines = f.read().splitlines()[mark:]
            return lines if len(lines) >= count else None

        return self.app.session.wait_for(read, timeout_s, what=f"{count} opened addresses")

    def opened_count(self):
        with open(os.environ["TOLVAREK_E2E_OPENED"], encoding="utf-8") as f:
            return len(f.read().splitlines())

    def test_support_email_makes_a_bundle_and_opens_mail_and_folder(self):
        mark = self.opened_count()
        reply = self.app.invoke("open_support_email")
        self.assertTrue(reply.ok, reply)
        self.assert_bundle(reply.value)
        opened = self.opened_since(mark, 2)
        mail = next((u for u in opened if u.startswith("mailto:")), None)
        self.assertIsNotNone(mail, opened)
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(mail).query)
        self.assertEqual(query["subject"], ["Support request - Tolvarek 0.3.2"])
        body = query["body"][0]
        self.assertIn("\r\nDossier diagnostics : " + reply.value["bundle_dir"] + "\r\n", body)
        self.assertIn("\r\nFichier diagnostics : " + reply.value["diagnostics_path"] + "\r\n", body)
        self.assertNotIn("+", mail)
        # The folder arrives as a path (the handler takes local files as paths): it only matches when
        # the application sent a proper file:// URI of the folder, blank included.
        self.assertIn(reply.value["bundle_dir"], opened)

    def test_support_page(self):
        mark = self.opened_count()
        reply = self.app.invoke("open_support_page", {"locale": "en"})
        self.assertEqual((reply.ok, reply.value), (True, None), reply)
        [url] = self.opened_since(mark, 1)
        self.assertRegex(url, r"^https://[^/?#]+/support\?version=0\.3\.2&os=linux-x86_64&locale=en&device=[^&]*$")

    def test_support_page_needs_its_locale(self):
        reply = self.app.invoke("open_support_page", {})
        self.assertEqual(
            (reply.ok, reply.error),
            (False, invalid_args("locale", "open_support_page", "command open_support_page missing required key locale")),
        )


if __name__ == "__main__":
    unittest.main()
