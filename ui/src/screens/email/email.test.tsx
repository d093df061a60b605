import { screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { EmailSendPlanPatient, SessionListItem } from "../../ipc/records";
import { renderApp } from "../../test/renderApp";
import { installBridge, removeBridge, type Handler, type MockBridge } from "../../test/bridge";
import { tourDoneKey } from "../../shared/tours";
import { planRow } from "../../shared/email/plan";
import { previewBodyHtml } from "../../shared/email/previewHtml";
import { useEmailQueueStore } from "../../shared/email/queueStore";
import { checkedPreset, SMTP_PRESETS } from "./smtpPresets";
import { fillSample, insertAt, previewTemplateBody, sampleValues } from "./templateText";

let bridge: MockBridge;
const calls = (name: string) => bridge.calls.filter(([c]) => c === name).map(([, a]) => a);
const PATIENTS = [
  { id: 7, first_name: "Camille", last_name: "Durand", preferred_first_name: null, email: "cam@example.test", session_count: 2 },
  { id: 8, first_name: "Inès", last_name: "Zerbib", preferred_first_name: null, email: null, session_count: 1 },
];
const row = (id: number, patientId: number, extra: Partial<SessionListItem> = {}): SessionListItem => ({
  session_id: id, patient_id: patientId, patient_display_name: patientId === 7 ? "Camille Durand" : "Inès Zerbib", date_start: "2026-03-01T10h00",
  duration_min: 45, motive: "follow_up", modality: "in_person", status: "completed", payment_status: "unpaid", billing_status: "invoiced",
  email_status: null, email_sent_at: null, invoice_number: `F-${id}`, invoice_file_path: `/inv/${id}.pdf`, tariff_id: 2, tariff_label: "Séance",
  tariff_amount: 60, tariff_amount_minor: 6000, billed_amount_minor: 6000, currency: "EUR", payment_method: null, ...extra,
} as SessionListItem);
const planPatient = (id: number, name: string, selected: number[], extra: Partial<EmailSendPlanPatient> = {}): EmailSendPlanPatient => ({
  patient_id: id, patient_name: name, has_email: true, selected_session_ids: selected, prior_missing_invoice_ids: [], prior_unsent_invoice_ids: [], ...extra,
});
const SMTP_OK = { smtp_provider: "custom", smtp_host: "127.0.0.1", smtp_port: 2525, smtp_security: "none", smtp_from_email: "cab@example.test", smtp_username: "u" };

function install(overrides: Record<string, Handler> = {}) {
  bridge = installBridge({
    get_onboarding_status: () => true,
    get_all_patients: () => PATIENTS,
    get_patient: (a) => PATIENTS.find((p) => p.id === a?.id),
    list_tariffs: () => [],
    get_payment_methods: () => [],
    get_invoice_settings: () => SMTP_OK,
    update_invoice_settings: (a) => ({ ...(a?.settings as object), smtp_password: "", smtp_password_set: true }),
    list_sessions: () => ({ items: [row(1, 7), row(2, 7), row(3, 8, { billing_status: "pending", invoice_number: null, invoice_file_path: null })], total: 3, page: 1, page_size: 10 }),
    get_email_send_jobs: () => [],
    get_email_send_summary: () => ({ total: 1, running: 1, completed: 0, failed: 0 }),
    ...overrides,
  });
}

beforeEach(() => {
  useEmailQueueStore.setState({ isVisible: false, isMinimized: false, isDetailsOpen: false, jobs: {} });
  for (const tour of ["sessions", "global", "patient"] as const) window.localStorage.setItem(tourDoneKey(tour), "1");
  install();
});
afterEach(() => {
  removeBridge();
  window.localStorage.clear();
});

describe("the assistant's table and preview", () => {
  it.each([
    ["per_invoice", false, false, 2, 2],
    ["single_email_per_patient", false, false, 2, 1],
    ["single_email_per_patient", true, true, 5, 1],
    ["per_invoice", true, false, 4, 4],
  ])("mode %s, unsent %s, missing %s: %i invoices in %i e-mails", (mode, unsent, missing, invoices, emails) => {
    const patient = planPatient(7, "Camille Durand", [1, 2, 2], { prior_unsent_invoice_ids: [5, 6], prior_missing_invoice_ids: [9] });
    expect(planRow(patient, { includePriorUnsent: unsent, autoGenerateMissing: missing }, mode)).toEqual({ invoices, emails });
  });

  it("counts no e-mail for a patient without invoice", () => {
    expect(planRow(planPatient(7, "", []), { includePriorUnsent: false, autoGenerateMissing: false }, "single_email_per_patient")).toEqual({ invoices: 0, emails: 0 });
  });

  it.each([
    ["", null],
    ["   ", null],
    ["Bonjour Alice,\n\nCordialement", "Bonjour Alice,<br><br>Cordialement"],
    ["<p>Bonjour <b>Alice</b></p><script>alert(1)</script>", "<p>Bonjour <b>Alice</b></p>"],
    ['<p onclick="x()"><a href="javascript:alert(1)">lien</a><img src=x onerror=alert(1)></p>', '<p><a rel="noopener noreferrer">lien</a></p>'],
  ])("shows the body %j as %j", (body, html) => {
    expect(previewBodyHtml(body)).toBe(html);
  });

  it.each([
    // A plain template with a name holding markup characters: shown whole, as text.
    ["Bonjour MARTIN & FILS <SARL>,\nCordialement", false, "Bonjour MARTIN &amp; FILS &lt;SARL&gt;,<br>Cordialement"],
    ["<p>Bonjour MARTIN &amp; FILS &lt;SARL&gt;</p>", true, "<p>Bonjour MARTIN &amp; FILS &lt;SARL&gt;</p>"],
  ])("shows the body %j (HTML: %s) as the template decided", (body, isHtml, html) => {
    expect(previewBodyHtml(body, isHtml)).toBe(html);
  });
});

describe("sending from the sessions list", () => {
  const openList = async () => {
    renderApp("/sessions", { unlocked: true });
    return screen.findAllByTestId("session-row");
  };

  it("sends two patients' ticked sessions as one job, one e-mail per patient, and shows the queue at 0 of 0", async () => {
    install({
      analyze_email_send_plan: (a) => ({
        patients: [planPatient(7, "Camille Durand", [1, 2]), planPatient(8, "", [3], { prior_missing_invoice_ids: [4] })],
        selected_total: (a?.sessionIds as number[]).length, prior_missing_invoice_total: 1, prior_unsent_invoice_total: 0,
      }),
      preview_email_send_for_patient: () => ({
        patient_id: 7, patient_name: "Camille Durand", recipient: "cam@example.test", invoice_count: 2, email_count: 1,
        subject: "Factures Tolvarek — Durand", body: "Bonjour Camille,\n\n<img src=x onerror=alert(1)>Vos factures", session_ids: [1, 2],
      }),
      enqueue_send_invoice_email: () => "0f1e2d3c-aaaa-4bbb-8ccc-000000000001",
      get_email_send_jobs: () => new Promise(() => {}),
    });
    await openList();
    // The list draws each row twice (table and cards): tick each session once.
    for (const date of screen.getAllByRole("checkbox", { name: /^Sélectionner la séance/ }).slice(0, 3)) await userEvent.click(date);
    await userEvent.click(screen.getByTestId("sessions-bulk-email"));
    const assistant = await screen.findByTestId("email-assistant");
    expect(calls("analyze_email_send_plan")).toEqual([{ sessionIds: [1, 2, 3] }]);
    expect(assistant.textContent).toContain("Portée : sélection manuelle");
    expect(assistant.textContent).toContain("Séances sélectionnées : 3");
    expect(assistant.textContent).toContain("Séances du mois sans facture : 1");
    const camille = within(screen.getByTestId("email-plan-row-7"));
    expect(camille.getAllByRole("cell").map((c) => c.textContent).slice(0, 3)).toEqual(["Camille Durand", "2", "1"]);
    const ines = within(screen.getByTestId("email-plan-row-8"));
    expect(ines.getAllByRole("cell")[0].textContent).toBe("#8");
    await userEvent.click(within(assistant).getByRole("checkbox", { name: /Générer et inclure/ }));
    expect(ines.getAllByRole("cell").map((c) => c.textContent).slice(1, 3)).toEqual(["2", "1"]);

    await userEvent.click(camille.getByRole("button", { name: "Aperçu" }));
    const preview = await screen.findByTestId("email-preview");
    expect(calls("preview_email_send_for_patient")).toEqual([
      { patientId: 7, sessionIds: [1, 2, 3], includePriorUnsent: false, autoGenerateMissing: true, sendMode: "single_email_per_patient" },
    ]);
    expect(preview.textContent).toContain("Message (plusieurs factures)");
    const body = screen.getByTestId("email-preview-body");
    expect(body.innerHTML).not.toContain("onerror");
    expect(body.textContent).toContain("Vos factures");
    await userEvent.click(within(screen.getByRole("dialog", { name: "Prévisualisation de l’e-mail" })).getByRole("button", { name: "Fermer" }));

    await userEvent.click(screen.getByTestId("email-assistant-confirm"));
    await waitFor(() =>
      expect(calls("enqueue_send_invoice_email")).toEqual([
        { sessionIds: [1, 2, 3], sendMode: "single_email_per_patient", includePriorUnsent: false, autoGenerateMissing: true },
      ]),
    );
    const panel = await screen.findByTestId("email-queue");
    expect(panel.textContent).toContain("#0f1e2d3c");
    expect(panel.textContent).toContain("Progression : 0/0");
    expect(screen.queryByTestId("email-assistant")).toBeNull();
    expect(await screen.findByText("Envoi e-mail planifié en arrière-plan.")).toBeTruthy();
  });

  it("never sends every filtered session by accident: nothing selected, nothing to press until the filtered ones are chosen by their number", async () => {
    install({
      list_session_ids: () => [1, 2, 3],
      analyze_email_send_plan: () => ({ patients: [planPatient(7, "Camille Durand", [1, 2, 3])], selected_total: 3, prior_missing_invoice_total: 0, prior_unsent_invoice_total: 0 }),
    });
    await openList();
    // Nothing selected: no bar, no send.
    expect(screen.queryByTestId("sessions-bulk-email")).toBeNull();
    const page = () => screen.getAllByRole("checkbox", { name: "Sélectionner cette page" })[0];
    await userEvent.click(page());
    await userEvent.click(screen.getByRole("button", { name: "Sélectionner les 3 séances filtrées" }));
    // Every filtered session unticked: the send waits, and says for what.
    await userEvent.click(page());
    const send = screen.getByTestId("sessions-bulk-email") as HTMLButtonElement;
    expect(send.disabled).toBe(true);
    expect(send.title).toBe("Sélectionnez les séances à envoyer, ou toutes les séances filtrées.");
    await userEvent.click(send);
    expect(calls("analyze_email_send_plan")).toEqual([]);
    expect(screen.queryByTestId("email-assistant")).toBeNull();
    await userEvent.click(page());
    await userEvent.click(screen.getByTestId("sessions-bulk-email"));
    const assistant = await screen.findByTestId("email-assistant");
    expect(calls("analyze_email_send_plan")).toEqual([{ sessionIds: [1, 2, 3] }]);
    expect(assistant.textContent).toContain("Portée : toutes les séances filtrées");
  });

  it("shows patients without address as not sendable and leaves them out of the job; with none sendable, nothing can be sent", async () => {
    let plan = [planPatient(7, "Camille Durand", [1, 2]), planPatient(8, "Inès Zerbib", [3], { has_email: false })];
    install({
      analyze_email_send_plan: () => ({ patients: plan, selected_total: 3, prior_missing_invoice_total: 0, prior_unsent_invoice_total: 0 }),
      enqueue_send_invoice_email: () => "0f1e2d3c-aaaa-4bbb-8ccc-000000000002",
      get_email_send_jobs: () => new Promise(() => {}),
    });
    await openList();
    for (const date of screen.getAllByRole("checkbox", { name: /^Sélectionner la séance/ }).slice(0, 3)) await userEvent.click(date);
    await userEvent.click(screen.getByTestId("sessions-bulk-email"));
    const assistant = await screen.findByTestId("email-assistant");
    expect(within(assistant).getByTestId("email-assistant-no-address").textContent).toBe("Sans adresse e-mail, rien ne sera envoyé à : Inès Zerbib.");
    const ines = screen.getByTestId("email-plan-row-8");
    expect(ines.dataset.sendable).toBe("false");
    expect(within(ines).getAllByRole("cell").map((c) => c.textContent).slice(0, 3)).toEqual(["Inès Zerbib Sans adresse e-mail", "1", "0"]);
    expect(screen.getByTestId("email-plan-row-7").dataset.sendable).toBe("true");
    await userEvent.click(screen.getByTestId("email-assistant-confirm"));
    await waitFor(() =>
      expect(calls("enqueue_send_invoice_email")).toEqual([{ sessionIds: [1, 2], sendMode: "single_email_per_patient", includePriorUnsent: false, autoGenerateMissing: false }]),
    );

    // Only patients without address: the send cannot be pressed.
    plan = [planPatient(8, "Inès Zerbib", [3], { has_email: false })];
    await userEvent.click(screen.getByRole("button", { name: "Effacer la sélection" }));
    await userEvent.click(screen.getAllByRole("checkbox", { name: /^Sélectionner la séance/ })[2]);
    await userEvent.click(screen.getByTestId("sessions-bulk-email"));
    const second = await screen.findByTestId("email-assistant");
    expect(within(second).getByTestId("email-assistant-no-address").textContent).toContain("rien ne peut être envoyé");
    expect((screen.getByTestId("email-assistant-confirm") as HTMLButtonElement).disabled).toBe(true);
  });

  it("keeps the assistant open with its choices when the job cannot be queued", async () => {
    install({
      analyze_email_send_plan: () => ({ patients: [planPatient(7, "Camille Durand", [1])], selected_total: 1, prior_missing_invoice_total: 0, prior_unsent_invoice_total: 0 }),
      enqueue_send_invoice_email: () => {
        throw { Internal: "boom" };
      },
    });
    await openList();
    await userEvent.click(screen.getAllByRole("checkbox", { name: /^Sélectionner la séance/ })[0]);
    await userEvent.click(screen.getByTestId("sessions-bulk-email"));
    const assistant = await screen.findByTestId("email-assistant");
    await userEvent.click(within(assistant).getByRole("checkbox", { name: /Inclure les autres/ }));
    await userEvent.click(screen.getByTestId("email-assistant-confirm"));
    expect(await screen.findByText("Échec de l’envoi de la facture par e-mail.")).toBeTruthy();
    expect((within(assistant).getByRole("checkbox", { name: /Inclure les autres/ }) as HTMLInputElement).checked).toBe(true);
    expect((screen.getByTestId("email-assistant-confirm") as HTMLButtonElement).disabled).toBe(false);
    expect(useEmailQueueStore.getState().jobs).toEqual({});
  });

  const rowMenu = async (index: number) => {
    await userEvent.click(screen.getAllByRole("button", { name: "Plus d'actions" })[index]);
  };

  it("offers the row's send only for an invoiced session", async () => {
    await openList();
    await rowMenu(2);
    await screen.findByRole("menuitem", { name: /Modifier/ });
    expect(screen.queryByRole("menuitem", { name: "Envoyer par e-mail" })).toBeNull();
  });

  it("leads a patient without address to the address dialog, which refuses blanks and sends to the typed address", async () => {
    install({
      list_sessions: () => ({ items: [row(3, 8)], total: 1, page: 1, page_size: 10 }),
      send_invoice_email: (a) => ({ status: "sent", warnings: [], message_id: null, sent_at: "2026-03-01T10:00:00Z", recipient: a?.to }),
    });
    await openList();
    await rowMenu(0);
    await userEvent.click(await screen.findByRole("menuitem", { name: "Envoyer par e-mail" }));
    const input = await screen.findByTestId("missing-address-input");
    expect(calls("analyze_email_send_plan")).toEqual([]);
    const dialog = screen.getByRole("dialog", { name: "Adresse e-mail manquante" });
    await userEvent.type(input, "   ");
    await userEvent.click(within(dialog).getByRole("button", { name: "Envoyer par e-mail" }));
    expect(await screen.findByText("Adresse e-mail manquante.")).toBeTruthy();
    expect(calls("send_invoice_email")).toEqual([]);
    await userEvent.clear(input);
    await userEvent.type(input, "  ines@example.test ");
    await userEvent.click(within(dialog).getByRole("button", { name: "Envoyer par e-mail" }));
    await waitFor(() => expect(calls("send_invoice_email")).toEqual([{ sessionId: 3, to: "ines@example.test" }]));
    expect(await screen.findByText("Facture envoyée par e-mail ines@example.test.")).toBeTruthy();
  });

  it("leads to the mail server settings while SMTP is not configured", async () => {
    install({ get_invoice_settings: () => ({ ...SMTP_OK, smtp_host: "  " }) });
    const { router } = renderApp("/sessions", { unlocked: true });
    await screen.findAllByTestId("session-row");
    await waitFor(() => expect(calls("get_invoice_settings").length).toBeGreaterThan(0));
    await userEvent.click(screen.getAllByRole("checkbox", { name: /^Sélectionner la séance/ })[0]);
    await userEvent.click(screen.getByTestId("sessions-bulk-email"));
    const dialog = await screen.findByRole("dialog", { name: "Serveur d’envoi non configuré" });
    expect(calls("analyze_email_send_plan")).toEqual([]);
    await userEvent.click(within(dialog).getByRole("button", { name: "Configurer le serveur d’envoi" }));
    await waitFor(() => expect(router.state.location.pathname).toBe("/settings"));
    expect(router.state.location.search).toMatchObject({ tab: "smtp" });
    expect(await screen.findByTestId("smtp-settings")).toBeTruthy();
  });
});

describe("the patient e-mail dialog", () => {
  const PATIENT = { id: 7, first_name: "camille", last_name: "durand", preferred_first_name: "Cam", email: "cam@example.test", phone: null, birth_date: null };
  const openDialog = async (patient: object, settings: object) => {
    install({
      get_patient: () => patient,
      get_patient_session_timeline: () => [],
      get_patient_billing_summary: () => ({}),
      patient_has_portal_space: () => false,
      get_invoice_settings: () => settings,
      send_patient_email: () => null,
    });
    renderApp("/patients/7", { unlocked: true });
    await userEvent.click(await screen.findByRole("button", { name: "Écrire" }));
    return screen.findByRole("dialog");
  };
  const fill = async (dialog: HTMLElement) => {
    await userEvent.type(within(dialog).getByTestId("patient-email-subject"), "Rendez-vous");
    await userEvent.type(within(dialog).getByTestId("patient-email-message"), "  Bonjour\n");
  };

  it.each([
    ["no patient address", { ...PATIENT, email: null }, SMTP_OK, "SMTP configuré · envoi via cab@example.test"],
    ["no SMTP host", PATIENT, { ...SMTP_OK, smtp_host: " " }, "SMTP non configuré"],
    ["no sender address", PATIENT, { ...SMTP_OK, smtp_from_email: "" }, "SMTP non configuré"],
  ])("keeps Send disabled with %s", async (_case, patient, settings, footer) => {
    const dialog = await openDialog(patient, settings);
    await fill(dialog);
    await waitFor(() => expect(within(dialog).getByTestId("patient-email-smtp").textContent).toBe(footer));
    expect((within(dialog).getByTestId("patient-email-send") as HTMLButtonElement).disabled).toBe(true);
  });

  it("sends subject and message as typed, under the preferred first name and the initials", async () => {
    const dialog = await openDialog(PATIENT, SMTP_OK);
    expect(within(dialog).getByRole("heading").textContent).toBe("Écrire un e-mail à Cam");
    expect(dialog.textContent).toContain("CD");
    expect(dialog.textContent).toContain("Cam durand");
    await fill(dialog);
    const send = within(dialog).getByTestId("patient-email-send") as HTMLButtonElement;
    await waitFor(() => expect(send.disabled).toBe(false));
    await userEvent.click(send);
    await waitFor(() => expect(calls("send_patient_email")).toEqual([{ patientId: 7, subject: "Rendez-vous", body: "  Bonjour\n" }]));
    expect(await screen.findByText("E-mail envoyé.")).toBeTruthy();
  });

  it.each([
    [{ ValidationError: "[email] patient email is missing" }, "Ce patient n’a pas d’adresse e-mail : rien ne lui a été envoyé."],
    [{ Internal: "[send_patient_email] smtp send timed out" }, "Le serveur d’envoi n’a pas répondu à temps : vérifiez le port et la sécurité (SSL/TLS ou STARTTLS)."],
    [{ Internal: "[send_patient_email_smtp] Login denied" }, "Identifiant ou mot de passe refusé par le serveur d’envoi."],
    [{ Database: "disk I/O error" }, "Impossible d’envoyer l’e-mail."],
  ])("words the refusal %j in French, its own text behind Détails", async (refusal, shown) => {
    const dialog = await openDialog(PATIENT, SMTP_OK);
    bridge.handlers.send_patient_email = () => {
      throw refusal;
    };
    await fill(dialog);
    await userEvent.click(within(dialog).getByTestId("patient-email-send"));
    const box = await within(dialog).findByTestId("patient-email-failure");
    expect(box.querySelector(".tv-alert__body > p:last-of-type")?.textContent).toBe(shown);
    expect(box.querySelector("details")?.textContent).toBe(`Détails${Object.values(refusal)[0]}`);
    expect(screen.getByRole("dialog")).toBeTruthy();
  });
});

describe("the mail server tab", () => {
  const openTab = async () => {
    renderApp("/settings?tab=smtp", { unlocked: true });
    return screen.findByTestId("smtp-settings");
  };
  const value = (id: string) => (screen.getByTestId(id) as HTMLInputElement).value;

  it("has eight presets with a host, a port in range and a known security", () => {
    expect(SMTP_PRESETS.map((p) => p.key)).toEqual(["gmail", "outlook", "yahoo", "icloud", "proton", "ovh", "infomaniak", "mailgun"]);
    for (const p of SMTP_PRESETS) expect(p.helpUrl).toMatch(/^https:\/\//);
    expect(checkedPreset({ ...SMTP_PRESETS[2], port: 70000 })).toEqual(SMTP_PRESETS[2]);
  });

  it("sets Yahoo's port and security, keeps them for custom, and saves the whole copy with the password left empty", async () => {
    await openTab();
    await userEvent.selectOptions(screen.getByTestId("smtp-provider"), "yahoo");
    expect([value("smtp-host"), value("smtp-port"), value("smtp-security")]).toEqual(["smtp.mail.yahoo.com", "465", "ssl_tls"]);
    await userEvent.selectOptions(screen.getByTestId("smtp-provider"), "custom");
    expect([value("smtp-host"), value("smtp-port"), value("smtp-security")]).toEqual(["smtp.mail.yahoo.com", "465", "ssl_tls"]);
    await userEvent.click(screen.getByTestId("smtp-save"));
    await waitFor(() => expect(calls("update_invoice_settings").length).toBe(1));
    expect(calls("update_invoice_settings")[0]).toEqual({
      settings: expect.objectContaining({ smtp_provider: "custom", smtp_host: "smtp.mail.yahoo.com", smtp_port: 465, smtp_security: "ssl_tls", smtp_password: "", smtp_username: "u" }),
    });
    expect(await screen.findByText("Paramètres e-mail enregistrés.")).toBeTruthy();
  });

  it("tests the account as typed, without saving it", async () => {
    install({ test_smtp_connection: () => ({ status: "ok", detail: "smtp connection tested via direct transport" }) });
    await openTab();
    await userEvent.clear(screen.getByTestId("smtp-host"));
    await userEvent.type(screen.getByTestId("smtp-host"), "mail.example.test");
    await userEvent.click(screen.getByTestId("smtp-test"));
    expect(await screen.findByText("Connexion SMTP validée.")).toBeTruthy();
    expect(calls("update_invoice_settings")).toEqual([]);
    const tested = calls("test_smtp_connection")[0]?.settings as { smtp_host: string; smtp_port: number; smtp_password: string };
    expect(tested).toMatchObject({ smtp_host: "mail.example.test", smtp_port: 2525 });
  });

  it.each([
    [{ Internal: "smtp_sidecar_unavailable" }, "Le service d’envoi n’est pas disponible."],
    [{ Internal: "[smtp_test_connection] Login denied" }, "Identifiant ou mot de passe refusé par le serveur d’envoi."],
    [{ Internal: "[smtp_test_connection] Could not resolve host: mail.example.invalid" }, "Serveur d’envoi introuvable : vérifiez son adresse."],
    [
      { Internal: "[smtp_test_connection] the server offers no supported authentication mechanism (PLAIN or LOGIN)" },
      "Le serveur d’envoi ne propose aucune méthode d’identification prise en charge (PLAIN ou LOGIN).",
    ],
    [{ ValidationError: "[smtp] smtp_not_configured" }, "Impossible d’envoyer des e-mails tant que la configuration SMTP n’est pas renseignée."],
  ])("words the test failure %j in French, the backend's text behind Détails", async (refusal, shown) => {
    install({
      test_smtp_connection: () => {
        throw refusal;
      },
    });
    await openTab();
    await userEvent.click(screen.getByTestId("smtp-test"));
    const box = await screen.findByTestId("smtp-test-failure");
    expect(within(box).getByText(shown)).toBeTruthy();
    expect(await screen.findByText(`Échec du test SMTP. ${shown}`)).toBeTruthy();
    const raw = Object.values(refusal)[0];
    expect(box.querySelector("details")?.textContent).toBe(`Détails${raw}`);
  });
});

describe("the template tab", () => {
  const values = sampleValues("fr", new Date(2026, 6, 4));

  it.each([
    ["Facture {{prenom}} {{ last_name }} — {{session_month}} {{année}}", "Facture Alice Martin — mars 2026"],
    ["{{current_month}} · {{invoice_count}} · {{unknown}}", "juillet · 3 · {{unknown}}"],
  ])("fills %j with the samples", (template, shown) => {
    expect(fillSample(template, values)).toBe(shown);
  });

  it("previews empty paragraphs as a line, plain text as paragraphs, and drops what the sanitizer refuses", () => {
    expect(previewTemplateBody("<p>Bonjour {{first_name}}</p><p></p><p>Fin</p>", values)).toBe("<p>Bonjour Alice</p><p><br></p><p>Fin</p>");
    expect(previewTemplateBody("Bonjour {{first_name}},\n\nà < bientôt", values)).toBe("<p>Bonjour Alice,</p><p>à &lt; bientôt</p>");
    expect(previewTemplateBody('<p style="x">a</p><iframe src="x"></iframe>', values)).toBe("<p>a</p>");
  });

  it("puts an insert at the caret, over the selection", () => {
    expect(insertAt("Facture  2026", 8, 8, "{{last_name}}")).toEqual({ text: "Facture {{last_name}} 2026", caret: 21 });
    expect(insertAt("Facture XXX", 8, 11, "{{year}}")).toEqual({ text: "Facture {{year}}", caret: 16 });
  });

  it("inserts into the subject focused last, else into the body, and saves both", async () => {
    renderApp("/settings?tab=email_templates", { unlocked: true });
    const subject = (await screen.findByTestId("template-subject")) as HTMLInputElement;
    await userEvent.clear(subject);
    await userEvent.type(subject, "Facture ");
    await userEvent.click(screen.getByTestId("insert-last_name"));
    await waitFor(() => expect(subject.value).toBe("Facture {{last_name}}"));
    await userEvent.click(screen.getByTestId("template-body"));
    await userEvent.click(screen.getByTestId("insert-year"));
    await waitFor(() => expect(screen.getByTestId("template-body").textContent).toContain("{{year}}"));
    expect(screen.getByTestId("template-preview").textContent).toContain("Facture Martin");
    await userEvent.click(screen.getByTestId("templates-save"));
    await waitFor(() => expect(calls("update_invoice_settings").length).toBe(1));
    const saved = calls("update_invoice_settings")[0]?.settings as Record<string, string>;
    expect(saved.email_subject_template_single).toBe("Facture {{last_name}}");
    expect(saved.email_body_template_single).toMatch(/^<p>.*\{\{year\}\}.*<\/p>$/);
    expect(await screen.findByText("Modèles enregistrés.")).toBeTruthy();
  });
});
