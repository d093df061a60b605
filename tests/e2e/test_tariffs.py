"""Tariffs, payment methods, the dashboard and the activity screen in the real window, in French and
in English, on a vault of their own: the onboarding tariff step creates one tariff and then updates
it; the settings tab creates, edits (re-pricing a booked session), clones and deletes tariffs and
reads a price history; payment methods are added and removed; the dashboard's counters and
checklist and the activity screen's two tabs follow the booked sessions. Each screen is kept as a
picture and checked for class names that no loaded stylesheet defines.
"""

import os
import subprocess
import unittest

from test_screens import BLANK_PATIENT, PASSWORD, SIZES, UNSTYLED_JS, _ScreensBase

# The chart library names every part of its drawing ("recharts-xAxis", "legend-item-0") in classes
# it leaves unstyled; inside the chart's frame they count once the screen's rule for that frame is
# loaded.
UNSTYLED_WITH_CHARTS_JS = UNSTYLED_JS.replace(
    'if (/^driver-[a-z-]+$/.test(name)',
    'if (el.closest(".recharts-responsive-container") && defined.has("recharts-wrapper")) continue;\n    if (/^driver-[a-z-]+$/.test(name)',
)

# A button by its text inside the tariff card whose heading is the given label.
CARD_BUTTON_JS = """
const [label, text] = arguments;
const card = [...document.querySelectorAll('[data-testid="tariff-card"]')].find((c) => c.querySelector("h3")?.textContent === label);
const button = card && [...card.querySelectorAll("button")].find((b) => b.textContent.trim() === text);
if (button) button.scrollIntoView({ block: "center" });
return button || null;
"""
CARD_LABELS_JS = "return [...document.querySelectorAll('[data-testid=\"tariff-card\"] h3')].map((h) => h.textContent);"
DIALOG_BUTTON_JS = """
const [title, text] = arguments;
const dialog = [...document.querySelectorAll('[role="dialog"]')].find((d) => d.textContent.includes(title));
const button = dialog && [...dialog.querySelectorAll("button")].find((b) => b.textContent.trim() === text && !b.disabled);
if (button) button.scrollIntoView({ block: "center" });
return button || null;
"""


class _TariffScreensBase(_ScreensBase):
    # The screen walk of the base class belongs to test_screens.py.
    test_every_screen_is_styled = None

    def shot(self, name):
        """Checks the screen's classes and keeps a picture of it at each window size."""
        type(self).count += 1
        for width, height in reversed(SIZES):
            self.resize(width, height)
            for entry in self.s.execute(UNSTYLED_WITH_CHARTS_JS):
                self.unstyled.setdefault(entry, []).append(name)
            path = os.path.join(self.shots, f"tariffs_{self.count:02d}_{name}_{width}x{height}.png")
            subprocess.run(["import", "-window", self.window_id(), path], capture_output=True, check=True)

    def ok(self, command, args=None):
        reply = self.app.invoke(command, args or {})
        self.assertTrue(reply.ok, f"{command}: {reply.error}")
        return reply.value

    def own_tariffs(self):
        return [t for t in self.ok("list_tariffs") if t["legacy_id"] != "default-cancellation-tariff"]

    def wait_js(self, script, *args, what="", timeout_s=20):
        return self.s.wait_for(lambda: self.s.execute(script, *args), timeout_s, what=what)

    def card_button(self, label, text):
        el = self.wait_js(CARD_BUTTON_JS, label, text, what=f"{text} on {label}")
        self.s.click(next(iter(el.values())))

    def dialog_button(self, title, text):
        el = self.wait_js(DIALOG_BUTTON_JS, title, text, what=f"{text} in {title}")
        self.s.click(next(iter(el.values())))

    def cards(self):
        return self.s.execute(CARD_LABELS_JS)

    def test_tariffs_payment_methods_dashboard_and_activity(self):
        t = self.T
        # The guided tours are pictured by the screen walk; here they would cover the controls.
        self.resize(1440, 900)
        self.assertEqual(self.open_lock_screen(self.locale, tours_done=True), "create")
        self.fill('[data-testid="lock-create"] input[name="password"]', PASSWORD)
        self.fill('[data-testid="lock-create"] input[name="confirm"]', PASSWORD)
        self.press('[data-testid="lock-create"] button[type="submit"]')
        self.unlocked()

        # Onboarding: the tariff step creates the tariff, and after Previous and Next updates it.
        self.wait_css('[data-step="welcome"]')
        self.press('[data-testid="onboarding-next"]')
        self.wait_css('[data-step="recovery"]')
        self.fill('[data-step="recovery"] input[type="password"]', PASSWORD)
        self.press('[data-testid="onboarding-generate"]')
        self.wait_testid("onboarding-recovery-code")
        self.s.click(self.css('[data-step="recovery"] input[type="checkbox"]'))
        self.press('[data-testid="onboarding-next"]')
        self.wait_css('[data-step="billing_identity"]')
        self.fill('[data-step="billing_identity"] input[name="displayName"]', "Dr Léa Fontaine")
        self.press('[data-testid="onboarding-next"]')
        self.wait_css('[data-step="tariff"]')
        self.fill('[data-step="tariff"] input[inputmode="decimal"]', "60")
        self.shot("onboarding_tariff")
        self.press('[data-testid="onboarding-next"]')
        self.wait_css('[data-step="done"]')
        label = t("onboarding.tariff_label.default")
        self.assertEqual([(x["label"], x["amount_minor"]) for x in self.own_tariffs()], [(label, 6000)])
        self.click(t("onboarding.prev"))
        self.wait_css('[data-step="tariff"]')
        self.fill('[data-step="tariff"] input[inputmode="decimal"]', "65")
        self.press('[data-testid="onboarding-next"]')
        self.wait_css('[data-step="done"]')
        tariffs = self.own_tariffs()
        self.assertEqual([(x["label"], x["amount_minor"], x["is_default"]) for x in tariffs], [(label, 6500, True)])
        tariff_id = tariffs[0]["id"]
        self.press('[data-testid="onboarding-next"]')
        self.s.wait_for(lambda: not self.present('[data-testid="onboarding-wizard"]'), 20, what="onboarding closed")
        # The tour of the whole frame follows the onboarding.
        self.wait_css(".driver-popover", 10)
        self.press(".driver-popover-close-btn")
        self.s.wait_for(lambda: not self.present(".driver-popover"), 10, what="tour closed")

        # One patient with three completed sessions at the tariff, two of them unpaid.
        patient = self.ok("create_patient", {"input": {**BLANK_PATIENT, "first_name": "Camille", "last_name": "Aubert"}})
        booked = []
        for start, motive, paid in (("2026-01-12T10h00", "new_patient", False), ("2026-02-09T10h00", "follow_up", False),
                                    ("2026-02-16T10h00", "follow_up", True)):
            session = self.ok("create_session", {"input": {
                "patient_id": patient["id"], "date_start": start, "duration_min": 45, "modality": "in_person",
                "motive": motive, "status": "completed", "payment_status": "paid" if paid else "unpaid",
                "tariff_id": tariff_id, "payment_method": "Espèces" if paid else None}})
            booked.append(session["id"])

        # The dashboard: counters, the checklist (the onboarding saved the name, but the SIREN, the
        # RPPS and the address an invoice needs are still to do, like the e-mail), the recent patient.
        # The dashboard loads when shown: open it afresh after the bookings.
        readiness = "return [...document.querySelectorAll('[data-testid^=\"readiness-\"]')].map((e) => e.dataset.done);"
        self.route("/patients")
        self.wait_testid("page-patients")
        self.route("/")
        self.wait_testid("page-dashboard")
        self.wait_css('[data-testid="tile-unpaid"] .tv-stat-tile--danger')
        self.wait_testid("billing-readiness")
        self.assertEqual(self.s.execute(readiness), ["true", "false", "false"])
        self.shot("dashboard")
        # Once the billing tab's practitioner card has the identity, the step is done.
        self.route("/settings?tab=billing")
        self.wait_testid("practitioner-identity")
        for name, value in (("siren", "732829320"), ("rpps", "10001234567"), ("address_line1", "12 rue des Lilas"),
                            ("postcode", "75011"), ("city", "Paris")):
            self.fill(f'input[name="identity_{name}"]', value)
        self.press('[data-testid="identity-save"]')
        self.s.wait_for(lambda: self.ok("get_practitioner_identity")["complete"], 20, what="the identity saved")
        self.route("/")
        self.wait_testid("billing-readiness")
        self.s.wait_for(lambda: self.s.execute(readiness) == ["true", "true", "false"], 20, what="the identity step done")

        # The tariffs tab: the card, then a price change re-priced onto the two open sessions.
        self.route("/settings?tab=tariffs")
        self.wait_testid("tariffs-tab")
        self.wait_js("return document.querySelectorAll('[data-testid=\"tariff-card\"]').length === 2;", what="two cards")
        self.assertEqual(self.cards()[-1], self.own_cancellation_label())
        self.shot("tariffs_tab")
        self.card_button(label, t("tariffs.actions.edit"))
        self.wait_testid("tariff-form")
        self.fill('[data-testid="tariff-form"] input[inputmode="decimal"]', "70")
        self.shot("tariff_form_edit")
        self.dialog_button(t("tariffs.form.edit_title"), t("tariffs.form.submit"))
        prompt = t("tariffs.apply_to_sessions.title")
        self.wait_text(prompt)
        self.shot("tariff_apply_prompt")
        # The booked sessions are all held: only "all" re-prices them, the default keeps their price.
        self.dialog_button(prompt, self.Tn("tariffs.apply_to_sessions.scope_all", 2))
        self.dialog_button(prompt, t("tariffs.apply_to_sessions.confirm"))
        self.wait_gone(prompt)
        self.s.wait_for(lambda: self.ok("get_session", {"id": booked[0]})["tariff_amount_minor"] == 7000, 20, what="re-priced session")

        # History, clone, delete of the clone.
        self.card_button(label, t("tariffs.actions.history"))
        self.wait_testid("tariff-history")
        self.shot("tariff_history")
        self.escape('[role="dialog"]')
        self.s.wait_for(lambda: not self.present('[role="dialog"]'), 10, what="history closed")
        self.card_button(label, t("tariffs.actions.clone"))
        self.wait_testid("tariff-form")
        copy = f"{label} {t('tariffs.clone.suffix')}"
        self.dialog_button(t("tariffs.form.create_title"), t("tariffs.form.submit"))
        self.wait_js(CARD_BUTTON_JS, copy, t("tariffs.actions.delete"), what="cloned card")
        self.assertEqual(sorted(x["label"] for x in self.own_tariffs()), sorted([label, copy]))
        self.card_button(copy, t("tariffs.actions.delete"))
        self.wait_text(t("tariffs.delete.title"))
        self.shot("tariff_delete")
        self.dialog_button(t("tariffs.delete.title"), t("tariffs.actions.delete"))
        self.s.wait_for(lambda: [x["label"] for x in self.own_tariffs()] == [label], 20, what="clone deleted")

        # A new tariff through the form: its amount rounds from the typed text.
        self.click(t("tariffs.actions.create"))
        self.wait_testid("tariff-form")
        self.type(t("tariffs.form.label"), "Bilan")
        self.fill('[data-testid="tariff-form"] input[inputmode="decimal"]', "9,995" if self.locale == "fr" else "9.995")
        self.dialog_button(t("tariffs.form.create_title"), t("tariffs.form.submit"))
        self.s.wait_for(lambda: any(x["label"] == "Bilan" and x["amount_minor"] == 1000 for x in self.own_tariffs()), 20, what="Bilan at 10.00")

        # Payment methods at the end of the billing tab: a case duplicate vanishes, the last stays.
        self.route("/settings?tab=billing")
        self.wait_testid("payment-methods")
        self.wait_js("return document.querySelectorAll('[data-testid=\"payment-method\"]').length === 4;", what="four methods")
        add = t("settings.payment_methods.add_placeholder")
        self.type(add, "Chèque vacances")
        self.click(t("common.add"))
        self.wait_text(t("settings.payment_methods.saved"))
        self.assertIn("Chèque vacances", self.ok("get_payment_methods"))
        self.type(add, "chèque VACANCES")
        self.click(t("common.add"))
        self.s.wait_for(lambda: self.ok("get_payment_methods").count("Chèque vacances") == 1 and len(self.ok("get_payment_methods")) == 5, 10)
        self.shot("payment_methods")
        for _ in range(4):
            self.s.execute("document.querySelector('[data-testid=\"payment-method\"] button').click();")
            self.s.wait_for(lambda: not self.s.execute("return !!document.querySelector('[data-testid=\"payment-method\"] button:disabled');"), 10)
        self.s.wait_for(lambda: len(self.ok("get_payment_methods")) == 1, 10, what="one method left")
        self.s.execute("document.querySelector('[data-testid=\"payment-method\"] button').click();")
        self.wait_text("payment_methods: at least one method is required")
        self.assertEqual(len(self.ok("get_payment_methods")), 1)

        # Activity: all data first, then the month of the latest completed session, both tabs.
        self.route("/activity-tracking")
        self.wait_testid("page-activity")
        self.wait_testid("summary-cards")
        self.assertEqual(self.s.execute("return document.querySelector('[data-testid=\"period-label\"]').textContent;"),
                         t("activity_tracking.period.all_data_label"))
        self.click(t("activity_tracking.financial.breakdown_show"))
        self.wait_testid("revenue-table")
        self.shot("activity_financial_all")
        self.s.execute("[...document.querySelectorAll('[role=\"radio\"]')].find((b) => b.textContent === arguments[0]).click();",
                       t("activity_tracking.period.month"))
        month = "février 2026" if self.locale == "fr" else "February 2026"
        self.s.wait_for(lambda: self.s.execute("return document.querySelector('[data-testid=\"period-label\"]').textContent;") == month,
                        20, what="the month of the latest session")
        self.wait_testid("summary-cards")
        self.shot("activity_financial_month")
        self.press("#activity-tab-cabinet")
        self.wait_testid("engagement-cards")
        self.shot("activity_cabinet_all")
        self.s.execute("[...document.querySelectorAll('[role=\"radio\"]')].find((b) => b.textContent === arguments[0]).click();",
                       t("activity_tracking.period.month"))
        self.wait_testid("status-card")
        self.wait_js("return document.querySelectorAll('[data-testid=\"status-card\"] [data-testid=\"share-row\"]').length > 0;", what="status rows")
        self.shot("activity_cabinet_month")

        self.assert_all_styled()

    def own_cancellation_label(self):
        """The built-in cancellation tariff as its card shows it: its stored label, said in the page's
        language while the practitioner has not renamed it."""
        label = next(x["label"] for x in self.ok("list_tariffs") if x["legacy_id"] == "default-cancellation-tariff")
        if label == "Cancellation (default)" and self.locale == "fr":
            return "Annulation (par défaut)"
        return label


class FrenchTariffScreensTest(_TariffScreensBase, unittest.TestCase):
    locale = "fr"


class EnglishTariffScreensTest(_TariffScreensBase, unittest.TestCase):
    locale = "en"


if __name__ == "__main__":
    unittest.main()
