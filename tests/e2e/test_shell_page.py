"""The real window shows the embedded interface, under its content-security policy."""

import os
import re
import subprocess
import unittest

import harness

EXPECTED_VERSION = "0.3.2"


class EmbeddedPageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = harness.app()
        cls.s = cls.app.session

    def test_page_comes_from_the_app_scheme_and_shows_the_shell_version(self):
        self.assertTrue(str(self.s.url()).startswith(harness.APP_SCHEME), self.s.url())
        self.assertEqual(self.s.title(), "Tolvarek")
        self.assertEqual(self.s.element_text(self.s.find("h1")), "Tolvarek")
        self.app.wait_for_status("ready")
        # Once ready the line is kept for assistive technology only (the footer shows the version).
        status = self.s.execute("const s = document.getElementById('status'); return [s.textContent, s.className];")
        self.assertEqual(status, [f"Version {EXPECTED_VERSION} prête", "tv-visually-hidden"])
        self.assertEqual(self.s.execute("return document.documentElement.lang;"), "fr")

    def test_version_query_answers_the_package_version(self):
        reply = self.app.invoke("plugin:app|version")
        self.assertEqual((reply.ok, reply.value), (True, EXPECTED_VERSION))

    def test_window_screenshot_shows_a_painted_page(self):
        # Taken from the X server: WebKitGTK's own WebDriver screenshot never answers while the
        # DMA-BUF renderer is off, which the application chooses at start-up.
        self.app.wait_for_status("ready")
        tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, check=True).stdout
        windows = re.findall(r"^\s*(0x[0-9a-f]+) \"Tolvarek\": \(\"tolvarek\" \"Tolvarek\"\)\s+(\d+)x(\d+)", tree, re.M)
        big = [w for w in windows if int(w[1]) > 200 and int(w[2]) > 200]
        self.assertTrue(big, tree)
        path = os.path.join(self.app.artifacts_dir, "window.png")
        subprocess.run(["import", "-window", big[0][0], path], check=True, capture_output=True)
        width, height, spread = subprocess.run(
            ["identify", "-format", "%w %h %[fx:standard_deviation]", path], capture_output=True, text=True, check=True
        ).stdout.split()
        self.assertGreater(int(width), 200)
        self.assertGreater(int(height), 200)
        # A blank or black window has no spread of colours at all.
        self.assertGreater(float(spread), 0.01)

    def test_html_response_carries_the_policy_header(self):
        header = self.s.execute_async(
            """
            const done = arguments[arguments.length - 1];
            fetch(location.href).then(
              (r) => done({ status: r.status, csp: r.headers.get("content-security-policy") }),
              (e) => done({ error: String(e) }));
            """
        )
        self.assertNotIn("error", header, header)
        self.assertEqual(header["status"], 200)
        directives = [d.strip() for d in header["csp"].split(";")]
        names = [d.split(" ")[0] for d in directives]
        self.assertEqual(
            names,
            [
                "default-src",
                "script-src",
                "worker-src",
                "style-src",
                "font-src",
                "img-src",
                "connect-src",
                "object-src",
                "base-uri",
                "form-action",
                "frame-ancestors",
            ],
        )
        self.assertEqual(directives[7:], ["object-src 'none'", "base-uri 'none'", "form-action 'none'", "frame-ancestors 'none'"])
        self.assertEqual(directives[0], "default-src 'self'")
        script_sources = directives[1].split(" ")[1:]
        self.assertEqual(script_sources[:3], ["'self'", "blob:", "'wasm-unsafe-eval'"])
        # Only hashes may follow: never a blanket permission for inline scripts.
        for extra in script_sources[3:]:
            self.assertRegex(extra, r"^'sha(256|384|512)-[A-Za-z0-9+/=]+'$")
        connect = directives[6].split(" ")[1:]
        self.assertEqual(connect[0], "'self'")
        self.assertIn("ipc:", connect)
        self.assertIn("http://ipc.localhost", connect)

    def test_injected_inline_script_is_refused(self):
        outcome = self.s.execute_async(
            """
            const done = arguments[arguments.length - 1];
            const violations = [];
            document.addEventListener("securitypolicyviolation", (e) => violations.push(e.violatedDirective));
            window.__inlineRan = false;
            const el = document.createElement("script");
            el.textContent = "window.__inlineRan = true;";
            document.head.appendChild(el);
            setTimeout(() => done({ ran: window.__inlineRan, violations }), 300);
            """
        )
        self.assertIs(outcome["ran"], False)
        self.assertTrue(any(v.startswith("script-src") for v in outcome["violations"]), outcome)

    def test_inline_event_handler_is_refused(self):
        outcome = self.s.execute_async(
            """
            const done = arguments[arguments.length - 1];
            window.__handlerRan = false;
            const img = document.createElement("img");
            img.setAttribute("onerror", "window.__handlerRan = true");
            img.src = "data:image/png;base64,AAAA";
            document.body.appendChild(img);
            setTimeout(() => { img.remove(); done(window.__handlerRan); }, 300);
            """
        )
        self.assertIs(outcome, False)

    def test_request_to_an_unlisted_origin_is_refused_by_the_policy(self):
        outcome = self.s.execute_async(
            """
            const done = arguments[arguments.length - 1];
            const violations = [];
            document.addEventListener("securitypolicyviolation",
              (e) => violations.push([e.violatedDirective, e.blockedURI]));
            fetch("https://unlisted.example.org/probe").then(
              () => done({ fetched: true, violations }),
              () => setTimeout(() => done({ fetched: false, violations }), 100));
            """
        )
        self.assertIs(outcome["fetched"], False)
        self.assertTrue(any(v[0].startswith("connect-src") for v in outcome["violations"]), outcome)

    def test_inline_style_is_allowed(self):
        color = self.s.execute(
            """
            const el = document.createElement("span");
            el.setAttribute("style", "color: rgb(1, 2, 3)");
            document.body.appendChild(el);
            const c = getComputedStyle(el).color;
            el.remove();
            return c;
            """
        )
        self.assertEqual(color, "rgb(1, 2, 3)")


if __name__ == "__main__":
    unittest.main()
