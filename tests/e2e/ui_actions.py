"""Finding, clicking and typing in the real window, shared by the interface end-to-end tests.

A test class mixes in `UiActions` and sets `s` (the WebDriver session). Lookups return a control only
when it is enabled and on top at its centre, so a control hidden behind a dialog fails the test.
"""

import json

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"
CONSENT_KEY = "tolvarek.telemetry.consent"
DECLINE = ("Refuser", "Decline")
# The lock screen's first password field, enabled and on top at its centre.
FORM_ON_TOP_JS = """
const el = document.querySelector(`[data-testid="lock-${arguments[0]}"] input[type=password]`);
if (!el || el.disabled || el.getClientRects().length === 0) return false;
const r = el.getBoundingClientRect();
const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
if (arguments[1]) {
  const dialogs = [...document.querySelectorAll("[role=dialog], [role=alertdialog]")]
    .map((d) => `${d.dataset.state || "?"}:${d.textContent.slice(0, 40)}`).join(" | ");
  const where = hit ? `${hit.tagName}.${hit.className} in ${(hit.closest("[role=dialog]") || document.body).textContent.slice(0, 120)}` : "nothing";
  return `${where}; dialogs: ${dialogs}; body pointer-events: ${getComputedStyle(document.body).pointerEvents}; field pointer-events: ${getComputedStyle(el).pointerEvents}`;
}
return !!hit && (hit === el || el.contains(hit));
"""
TOURS = ("global", "sessions", "patient", "activity")
UNLOCKED_JS = "const f = document.querySelector('[data-testid=\"frame\"]'); return !!f && f.dataset.locked === 'false';"

FIND_JS = """
const [kind, text] = arguments;
const shown = (el) => el.getClientRects().length > 0;
const onTop = (el) => {
  if (!el || el.disabled || !shown(el)) return false;
  el.scrollIntoView({ block: "nearest", inline: "nearest" });
  const r = el.getBoundingClientRect();
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return !!hit && (el === hit || el.contains(hit));
};
const labelled = (name) => [...document.querySelectorAll("label")].find((l) => l.textContent.trim() === name && shown(l));
if (kind === "text") {
  return [...document.querySelectorAll("button, a, h1, h2, h3, p, label, span, li")]
    .some((el) => el.textContent.trim() === text && shown(el));
}
if (kind === "button") {
  return [...document.querySelectorAll("button, a")].find((b) => b.textContent.trim() === text && onTop(b)) || null;
}
if (kind === "input") {
  const label = labelled(text);
  const input = label
    ? (label.htmlFor ? document.getElementById(label.htmlFor) : label.querySelector("input"))
    : [...document.querySelectorAll("input")].find((i) => i.getAttribute("aria-label") === text && shown(i));
  return onTop(input) ? input : null;
}
if (kind === "checkbox") {
  const label = labelled(text);
  const box = label && label.querySelector('input[type="checkbox"]');
  return onTop(box) ? box : null;
}
if (kind === "testid") return document.querySelector(`[data-testid="${text}"]`);
return null;
"""

# Says why a control was not found usable: missing, disabled, hidden, or what covers its centre.
WHY_NOT_JS = """
const [kind, text] = arguments;
let el;
if (kind === "button") el = [...document.querySelectorAll("button, a")].find((b) => b.textContent.trim() === text);
else {
  const label = [...document.querySelectorAll("label")].find((l) => l.textContent.trim() === text);
  el = label && (label.htmlFor ? document.getElementById(label.htmlFor) : label.querySelector("input"));
}
if (!el) return "no such control";
if (el.disabled) return "the control is disabled";
if (el.getClientRects().length === 0) return "the control is not displayed";
const r = el.getBoundingClientRect();
const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
const where = (n) => n ? `${n.tagName.toLowerCase()}.${n.className} in "${((n.closest("[role=dialog]") || {}).textContent || "the page").slice(0, 100)}"` : "nothing";
return `covered by ${where(hit)}`;
"""


# Keeps, from now on, the text of every element matching a selector that the page draws, so that a
# passing word (a toast, a check mark) is seen however late the test looks. A toast on its way out
# does not count: it was never shown to be read.
WATCH_JS = """
const css = arguments[0];
const seen = new Set();
const note = () => {
  for (const el of document.querySelectorAll(css)) {
    if (el.getClientRects().length > 0 && el.dataset.removed !== "true") seen.add(el.textContent.trim());
  }
};
if (window.__tvWatcher) window.__tvWatcher.disconnect();
window.__tvWatcher = new MutationObserver(note);
window.__tvWatcher.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
window.__tvSeen = seen;
note();
"""
SEEN_JS = "return window.__tvSeen ? [...window.__tvSeen] : null;"

# A control whose box holds still over two frames: a click computed on a box that a layout shift or
# an opening menu is moving lands on whatever takes its place.
STILL_JS = """
const [el, done] = [arguments[0], arguments[arguments.length - 1]];
const box = () => { const r = el.getBoundingClientRect(); return [r.left, r.top, r.width, r.height].join(); };
const first = box();
requestAnimationFrame(() => requestAnimationFrame(() => done(el.isConnected && box() === first)));
"""


class UiActions:
    FIND_JS = FIND_JS

    def find(self, kind, text):
        return self.s.execute(self.FIND_JS, kind, text)

    def element(self, kind, text, timeout_s=10):
        def still():
            el = self.find(kind, text)
            if not isinstance(el, dict):
                return el
            return el if self.s.execute_async(STILL_JS, el) else None
        try:
            el = self.s.wait_for(still, timeout_s, what=f"{kind} {text!r} in place")
        except AssertionError as e:
            if kind not in ("input", "button"):
                raise
            raise AssertionError(f"{e}: {self.s.execute(WHY_NOT_JS, kind, text)}") from None
        return next(iter(el.values()))

    def click(self, text, kind="button", timeout_s=10):
        self.s.click(self.element(kind, text, timeout_s))

    def type(self, label, value, kind="input"):
        el = self.element(kind, label)
        if value:
            self.s.clear(el)
            self.s.send_keys(el, value)
        else:
            # A WebDriver clear is not seen by the page's input handlers: erase key by key.
            length = self.s.execute("return arguments[0].value.length;", {ELEMENT_KEY: el})
            self.s.send_keys(el, "\ue010" + "\ue003" * length)
        self.assertEqual(self.s.execute("return arguments[0].value;", {ELEMENT_KEY: el}), value, label)

    def watch(self, css):
        """From now on, every text an element matching `css` shows is kept (see `seen`)."""
        self.s.execute(WATCH_JS, css)

    def seen(self):
        """The texts kept since the last `watch`, or None if the page was reloaded since."""
        return self.s.execute(SEEN_JS)

    def wait_seen(self, text, timeout_s=30):
        """Waits until an element of the last `watch` has shown a text holding `text`."""
        try:
            self.s.wait_for(lambda: any(text in shown for shown in self.seen() or ()), timeout_s, what=f"{text!r} shown")
        except AssertionError as e:
            raise AssertionError(f"{e}; seen: {self.seen()!r}") from None

    def tick(self, label):
        self.s.click(self.element("checkbox", label))

    def wait_text(self, text, timeout_s=20):
        self.s.wait_for(lambda: self.find("text", text), timeout_s, what=repr(text))

    def wait_gone(self, text, timeout_s=20):
        self.s.wait_for(lambda: not self.find("text", text), timeout_s, what=f"{text!r} gone")

    def has_testid(self, testid):
        return self.find("testid", testid) is not None

    def wait_testid(self, testid, timeout_s=30):
        self.s.wait_for(lambda: self.has_testid(testid), timeout_s, what=testid)

    # -- the first screen ---------------------------------------------------------------------------

    def decline_consent(self, timeout_s=20):
        """Declines the consent question when the page asks it; returns whether it did.

        The page asks on the lock screen while no choice is stored, a moment after the form shows: the
        stored choice, not what is on screen yet, tells whether to wait for the question.
        """
        if self.s.execute(f"return localStorage.getItem('{CONSENT_KEY}');") in ("granted", "denied"):
            return False
        found = self.s.wait_for(lambda: next((label for label in DECLINE if self.find("button", label)), None), timeout_s, what="consent question")
        self.click(found)
        self.s.wait_for(lambda: self.s.execute(f"return localStorage.getItem('{CONSENT_KEY}');") == "denied", 5, what="consent stored")
        return True

    def open_lock_screen(self, locale, tours_done=False, timeout_s=20, decline=True):
        """Reloads the page in `locale`, waits for the form the vault's state calls for and (unless
        `decline` is false) declines the consent question. Returns "create" or "unlock"."""
        tours = "".join(f"localStorage.setItem('tolvarek:tour:{name}:done', '1');" for name in TOURS) if tours_done else ""
        # The mark tells the new page from the old one, whose status may still read "ready".
        self.s.execute(f"window.__tvOldPage = true; {tours} localStorage.setItem('tolvarek.locale', {json.dumps(locale)}); location.reload();")
        new_page = "const s = document.getElementById('status'); return !window.__tvOldPage && !!s && s.dataset.state === 'ready';"
        self.s.wait_for(lambda: self.s.execute(new_page), 30, what="the reloaded page ready")
        # The unlock form is drawn before the screen has read the vault's state: ask the vault.
        state = self.app.invoke("check_database_state")
        kind = "create" if state.ok and state.value == "first_run" else "unlock"
        self.wait_testid(f"lock-{kind}", timeout_s)
        if decline:
            self.decline_consent(timeout_s)
            # A loaded machine can take a while to draw the new page: wait for its form to answer.
            try:
                self.s.wait_for(lambda: self.s.execute(FORM_ON_TOP_JS, kind, False), timeout_s, what=f"the lock-{kind} form on top")
            except AssertionError as e:
                raise AssertionError(f"{e}; on top: {self.s.execute(FORM_ON_TOP_JS, kind, True)}") from None
        return kind

    def wait_unlocked(self, timeout_s=30):
        self.s.wait_for(lambda: self.s.execute(UNLOCKED_JS), timeout_s, what="unlocked frame")

    def submit_password(self, kind, password):
        """Types the password in every field of the lock screen's form (the confirmation too) and sends it."""
        form = f'[data-testid="lock-{kind}"]'
        fields = self.s.wait_for(lambda: self.s.execute(f"return [...document.querySelectorAll('{form} input[type=password]')];"), 20, what="password fields")
        for el in fields:
            self.s.clear(next(iter(el.values())))
            self.s.send_keys(next(iter(el.values())), password)
        self.s.click(self.s.find(f'{form} button[type="submit"]'))
        self.wait_unlocked()

    def open_vault(self, locale, password, tours_done=True):
        """The lock screen in `locale`, consent declined, the vault created or unlocked with `password`."""
        kind = self.open_lock_screen(locale, tours_done)
        self.submit_password(kind, password)
        return kind
