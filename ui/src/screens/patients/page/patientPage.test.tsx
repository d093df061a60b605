import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { queryKeys } from "../../../ipc/queryKeys";
import { renderApp } from "../../../test/renderApp";
import { useDatabaseStore } from "../../../stores/databaseStore";
import { useEmailQueueStore } from "../../../shared/email/queueStore";
import { installBridge, removeBridge, type MockBridge } from "../../../test/bridge";
import { typeInNote } from "../../../test/editorDom";
import { tourDoneKey } from "../../../shared/tours";
import { frequencyDays, type SessionListItem, type TimelineItem } from "./model";

// The drawing itself is tested in Node; here the run only needs its Base64.
vi.mock("../../../shared/invoices/drawer", () => ({ drawInvoice: async () => "JVBERi0xLjM=" }));

let bridge: MockBridge;
const PATIENT = {
  id: 7, first_name: "Camille", last_name: "Durand", preferred_first_name: "Cam", email: "cam@example.test",
  phone: "0601020304", birth_date: "1990-04-12", mutuelle_sessions: 10, default_tariff_id: 3,
};
const item = (id: number, date: string, extra: Partial<TimelineItem> = {}): TimelineItem => ({
  session_id: id, date_start: date, session_type: "follow_up", status: "completed", note_snippet: null, note_full: null,
  modality: "in_person", payment_status: "paid", duration_min: 50, ...extra,
});
const listItem = (id: number, extra: Partial<SessionListItem> = {}): SessionListItem => ({
  session_id: id, date_start: "2026-03-01T10h00", billing_status: "pending", email_status: null, email_sent_at: null,
  invoice_number: null, invoice_file_path: null, tariff_amount_minor: 6000, billed_amount_minor: null, currency: "EUR",
  patient_display_name: "Cam Durand", tariff_label: "Séance", payment_status: "unpaid", status: "completed", ...extra,
});
const calls = (name: string) => bridge.calls.filter(([c]) => c === name).map(([, a]) => a);

function install(overrides: Record<string, (a: Record<string, unknown> | undefined) => unknown> = {}) {
  bridge = installBridge({
    get_onboarding_status: () => ({ completed: true }),
    get_account_session: () => ({ online: true, signedIn: true }),
    get_patient: () => PATIENT,
    get_patient_session_timeline: () => [item(2, "2026-03-15T10h00"), item(1, "2026-03-01T10h00")],
    // Collected and unpaid are not what was invoiced: 120 € paid (some never invoiced), 115 € invoiced, 55 € of it unpaid.
    get_patient_billing_summary: () => ({ revenue_total: 120, unpaid_amount: 60, sessions_to_bill: 1, mutuelle_remaining: 4, invoiced_amount: 115, invoiced_unpaid_amount: 55 }),
    patient_has_portal_space: () => false,
    list_tariffs: () => [{ id: 3, amount: 60 }],
    list_sessions: () => ({ items: [], total: 0, page: 1, page_size: 100 }),
    ...overrides,
  });
}

beforeEach(() => {
  window.localStorage.setItem(tourDoneKey("patient"), "1");
  window.localStorage.setItem(tourDoneKey("global"), "1");
  install();
});
afterEach(() => {
  removeBridge();
  window.localStorage.clear();
});

const open = async (path = "/patients/7") => {
  const view = renderApp(path, { unlocked: true });
  await screen.findByTestId("patient-page");
  return view;
};
const tab = (name: string) => userEvent.click(screen.getByRole("tab", { name }));

describe("patient page header and overview", () => {
  it("shows the name, contact line, badges and summary from the three loads", async () => {
    await open();
    const header = await screen.findByTestId("patient-header");
    expect(within(header).getByRole("heading").textContent).toBe("Cam Durand");
    await waitFor(() => expect(header.textContent).toContain("Mutuelle · 4 restantes"));
    expect(header.textContent).toContain("cam@example.test · 0601020304 · Date de naissance : 12/04/1990");
    expect(header.textContent).toContain("Actif");
    expect(header.textContent).toContain("2 séances");
    expect(calls("get_patient")[0]).toEqual({ id: 7 });
    expect(calls("get_patient_session_timeline")[0]).toEqual({ patientId: 7 });
    expect(calls("get_patient_billing_summary")[0]).toEqual({ patientId: 7 });
    const summary = screen.getByTestId("patient-summary");
    expect(screen.getByTestId("summary-frequency").textContent).toBe("une séance tous les ~14 jours");
    expect(screen.getByTestId("summary-mutuelle").textContent).toBe("4 restantes sur 10/an");
    expect(summary.textContent).toContain("Suivi en cours depuis le 01/03/2026 — 2 séances");
    await waitFor(() => expect(summary.textContent).toMatch(/60,00\s€/));
    expect(within(screen.getByTestId("patient-history")).getAllByRole("row")).toHaveLength(3);
  });

  it("shows the new badge and one session for a single-session patient", async () => {
    install({ get_patient_session_timeline: () => [item(1, "2026-03-01T10h00")], get_patient_billing_summary: () => ({}) });
    await open();
    const header = await screen.findByTestId("patient-header");
    await waitFor(() => expect(header.textContent).toContain("1 séance"));
    expect(header.textContent).toContain("Nouveau");
    expect(header.textContent).not.toContain("Mutuelle ·");
  });

  // The civility decides the agreement, else the recorded sex; neither names no gender.
  it.each([
    [{ civility: "mme" }, "Née le 12/04/1990"],
    [{ civility: "mr", sex: "F" }, "Né le 12/04/1990"],
    [{ civility: "dr", sex: "F" }, "Née le 12/04/1990"],
    [{ civility: null, sex: "M" }, "Né le 12/04/1990"],
    [{ civility: "dr", sex: "X" }, "Date de naissance : 12/04/1990"],
  ])("writes the birth date of a patient %j as %j", async (fields, shown) => {
    install({ get_patient: () => ({ ...PATIENT, ...fields }) });
    await open();
    const header = await screen.findByTestId("patient-header");
    await waitFor(() => expect(header.textContent).toContain(shown));
    expect(header.textContent).not.toContain("(e)");
  });

  it.each([
    ["Inès", "Factures d'Inès"],
    ["Hélène", "Factures d'Hélène"],
    ["Yves", "Factures d'Yves"],
    ["Camille", "Factures de Camille"],
  ])("titles the invoices of %s with the elision French makes", async (name, title) => {
    install({ get_patient: () => ({ ...PATIENT, preferred_first_name: null, first_name: name }) });
    await open();
    await tab("Facturation");
    expect((await screen.findByRole("heading", { name: title })).textContent).toBe(title);
  });

  it("draws the avatar as the list does: the initials of the name beside it, colour from the id", async () => {
    install({ get_patient: () => ({ ...PATIENT, first_name: "Marie", preferred_first_name: "Léa", last_name: "Martin" }) });
    await open();
    const avatar = await screen.findByTestId("patient-avatar");
    expect(within(screen.getByTestId("patient-header")).getByRole("heading").textContent).toBe("Léa Martin");
    expect(avatar.textContent).toBe("LM");
    // djb2("7") = 177628, index 0
    expect(avatar.className).toContain("tv-avatar--teal");
  });

  it.each([
    [[item(2, "2026-03-15T10h00"), item(1, "2026-03-01T10h00")], 14],
    [[item(3, "2026-03-21T10h00"), item(2, "2026-03-05T10h00"), item(1, "2026-03-01T10h00")], 10],
    [[item(2, "2026-03-01T10h00"), item(1, "2026-03-01T10h00")], null],
    [[item(1, "2026-03-01T10h00")], null],
  ])("frequency of a timeline (%#)", (timeline, days) => {
    expect(frequencyDays(timeline)).toBe(days);
  });
});

describe("what was typed at creation", () => {
  it.each([
    [
      "the address and the general notes",
      { address_number: "12", address_type: "rue", address_street: "des Lilas", address_complement: "Bât. B", address_postal_code: "75011", address_city: "Paris", notes: "Adressée par le Dr Morel.\nPréfère le matin." },
      "12 rue des Lilas, Bât. B, 75011 Paris",
      "Adressée par le Dr Morel.\nPréfère le matin.",
    ],
    ["a city alone", { address_city: "Lyon", notes: "  " }, "Lyon", null],
    ["nothing", {}, "—", null],
  ])("shows %s in the summary", async (_name, fields, address, notes) => {
    install({ get_patient: () => ({ ...PATIENT, ...fields }) });
    await open();
    await screen.findByTestId("patient-summary");
    expect(screen.getByTestId("summary-address").textContent).toBe(address);
    if (notes === null) expect(screen.queryByTestId("summary-notes")).toBeNull();
    else {
      expect(screen.getByTestId("summary-notes").textContent).toBe(`Notes générales${notes}`);
    }
  });
});

describe("patient that cannot be loaded", () => {
  it("keeps the tabs and the notes tab but leaves out the header and overview", async () => {
    install({ get_patient: () => { throw { NotFound: "patient not found: 7" }; } });
    renderApp("/patients/7", { unlocked: true });
    await screen.findByRole("tablist", {}, { timeout: 4000 });
    expect(screen.queryByTestId("patient-header")).toBeNull();
    expect(screen.queryByTestId("patient-summary")).toBeNull();
    await tab("Notes");
    expect(await screen.findByText("Notes de séance")).toBeTruthy();
  });
});

describe("portal flag and synchronisation", () => {
  it("shows the chip once known and syncs activate then push", async () => {
    install({ patient_has_portal_space: () => true, activate_patient_portal: () => ({ portal_patient_id: "pp-1" }) });
    await open();
    expect((await screen.findByTestId("portal-chip")).textContent).toBe("Espace patient créé");
    await userEvent.click(screen.getByRole("button", { name: "Espace patient" }));
    await waitFor(() => expect(calls("push_portal_appointments")).toEqual([{ portalPatientId: "pp-1", patientId: 7 }]));
    expect(calls("activate_patient_portal")).toEqual([{ patientId: 7 }]);
    expect(await screen.findByText("Espace patient synchronisé")).toBeTruthy();
  });

  it("disables the portal button for a patient without e-mail", async () => {
    install({ get_patient: () => ({ ...PATIENT, email: null }) });
    await open();
    expect((await screen.findByTestId("portal-chip")).textContent).toBe("Pas d'espace patient");
    expect((screen.getByRole("button", { name: "Espace patient" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("reports an unauthorized synchronisation with the sign-in text", async () => {
    install({ activate_patient_portal: () => { throw { Unauthorized: "[portal] unauthorized" }; } });
    await open();
    await userEvent.click(await screen.findByRole("button", { name: "Espace patient" }));
    expect(await screen.findByText("Session expirée. Veuillez vous reconnecter.")).toBeTruthy();
    expect(calls("push_portal_appointments")).toEqual([]);
  });
});

// A build that names no online service offers the portal's actions disabled, explained by the
// sidebar's own sentence, and never asks the portal anything.
describe("portal in a build without an online service", () => {
  it("disables the portal synchronisation and the deposits with the sidebar's sentence", async () => {
    install({
      get_account_session: () => ({ online: false, signedIn: false }),
      list_sessions: () => ({
        items: [listItem(2, { billing_status: "invoiced", invoice_number: "F-2", invoice_file_path: "/inv/2.pdf", billed_amount_minor: 5500 })],
        total: 1, page: 1, page_size: 100,
      }),
    });
    await open();
    const offline = "Aucun compte en ligne n'est configuré dans cette version.";
    const sync = await screen.findByRole("button", { name: "Espace patient" });
    await waitFor(() => expect((sync as HTMLButtonElement).disabled).toBe(true));
    expect(sync.getAttribute("title")).toBe(offline);
    expect(screen.queryByTestId("portal-chip")).toBeNull();
    await tab("Facturation");
    const card = await screen.findByTestId("invoice-card-2");
    const send = within(card).getByRole("button", { name: "Envoyer au portail" }) as HTMLButtonElement;
    expect(send.disabled).toBe(true);
    expect(send.title).toBe(offline);
    const bulk = screen.getByTestId("deposit-undeposited") as HTMLButtonElement;
    expect(bulk.disabled).toBe(true);
    expect(bulk.title).toBe(offline);
    expect(calls("patient_has_portal_space")).toEqual([]);
    expect(calls("list_undeposited_portal_sessions")).toEqual([]);
  });
});

describe("notes tab", () => {
  const timeline = () => [item(2, "2026-03-15T10h00", { note_full: "<p>second</p>" }), item(1, "2026-03-01T10h00", { note_full: "<p>first</p>" })];
  const noteArea = () => screen.findByRole("textbox", { name: "Notes de séance" });
  const noteShows = async (text: string) => waitFor(async () => expect((await noteArea()).textContent).toBe(text));
  const saveButton = () => screen.getByRole("button", { name: "Enregistrer la note" }) as HTMLButtonElement;
  // A store of notes that update_session_note writes and the timeline reads back.
  function savingBridge(save: (input: { session_id: number; content_raw: string }) => unknown = () => null) {
    let notes = timeline();
    install({
      get_patient_session_timeline: () => notes,
      update_session_note: (a) => {
        const input = (a as { input: { session_id: number; content_raw: string } }).input;
        const answer = save(input);
        notes = notes.map((n) => (n.session_id === input.session_id ? { ...n, note_full: input.content_raw } : n));
        return answer;
      },
    });
  }

  it("is the tab panel the notes tab controls", async () => {
    install({ get_patient_session_timeline: timeline });
    await open("/patients/7/notes");
    await noteArea();
    const panel = screen.getByRole("tabpanel");
    expect([panel.id, panel.getAttribute("aria-labelledby")]).toEqual(["patient-tab-panel-notes", "patient-tab-notes"]);
    expect(screen.getByRole("tab", { name: "Notes" }).getAttribute("aria-controls")).toBe("patient-tab-panel-notes");
  });

  it("opens on the last held session, not on the furthest one to come", async () => {
    install({
      get_patient_session_timeline: () => [
        item(4, "2099-01-08T10h00", { status: "to_do", note_full: "<p>later</p>" }),
        item(3, "2026-03-20T10h00", { status: "cancelled", note_full: "<p>cancelled</p>" }),
        ...timeline(),
      ],
    });
    await open("/patients/7/notes");
    await noteShows("second");
    expect(screen.getByTestId("notes-selected-date").textContent).toBe("15/03/2026");
  });

  it("opens the route's session, asks before discarding and saves the editor's markup through update_session_note", async () => {
    install({ get_patient_session_timeline: timeline });
    await open("/patients/7/notes?sessionId=1");
    await noteShows("first");
    expect(saveButton().disabled).toBe(true);
    act(() => typeInNote(screen.getByRole("textbox", { name: "Notes de séance" }), " edited"));
    expect(screen.getByText("Modifications non enregistrées")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "15/03/2026" }));
    expect(await screen.findByText("Abandonner les modifications ?")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Continuer l'édition" }));
    await noteShows("first edited");
    expect(screen.getByTestId("notes-selected-date").textContent).toBe("01/03/2026");
    await userEvent.click(saveButton());
    await waitFor(() => expect(calls("update_session_note")).toEqual([{ input: { session_id: 1, content_raw: "<p>first edited</p>" } }]));
    expect(await screen.findByText("Note enregistrée")).toBeTruthy();
  });

  it("drops the edit and shows the chosen session's saved note once the discard is confirmed", async () => {
    install({ get_patient_session_timeline: timeline });
    await open("/patients/7/notes?sessionId=1");
    await noteShows("first");
    act(() => typeInNote(screen.getByRole("textbox", { name: "Notes de séance" }), " edited"));
    await userEvent.click(screen.getByRole("button", { name: "15/03/2026" }));
    await userEvent.click(await screen.findByRole("button", { name: "Abandonner" }));
    await noteShows("second");
    expect(screen.getByTestId("notes-selected-date").textContent).toBe("15/03/2026");
    expect(screen.queryByText("Modifications non enregistrées")).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "01/03/2026" }));
    await noteShows("first");
    expect(calls("update_session_note")).toEqual([]);
  });

  it("is clean again once the saved text comes back with the timeline, and switches without a question", async () => {
    savingBridge();
    await open("/patients/7/notes");
    await noteShows("second");
    act(() => typeInNote(screen.getByRole("textbox", { name: "Notes de séance" }), "!"));
    await userEvent.click(saveButton());
    await waitFor(() => expect(screen.queryByText("Modifications non enregistrées")).toBeNull());
    expect(saveButton().disabled).toBe(true);
    await userEvent.click(screen.getByRole("button", { name: "01/03/2026" }));
    await noteShows("first");
    expect(screen.queryByText("Abandonner les modifications ?")).toBeNull();
  });

  it("keeps a refused note as it was, still unsaved, and shows the backend's reason", async () => {
    savingBridge(() => {
      throw { ValidationError: "[content_raw] longueur maximale 50000, reçu 50001" };
    });
    await open("/patients/7/notes");
    await noteShows("second");
    act(() => typeInNote(screen.getByRole("textbox", { name: "Notes de séance" }), " trop long"));
    await userEvent.click(saveButton());
    expect(await screen.findByText("[content_raw] longueur maximale 50000, reçu 50001")).toBeTruthy();
    await noteShows("second trop long");
    expect(screen.getByText("Modifications non enregistrées")).toBeTruthy();
    expect(saveButton().disabled).toBe(false);
  });

  it("selects the newest session when the route names another patient's session, and lists the concepts by the patient's id text", async () => {
    install({ get_patient_session_timeline: timeline });
    await open("/patients/7/notes?sessionId=99");
    await noteShows("second");
    expect(screen.getByTestId("notes-selected-date").textContent).toBe("15/03/2026");
    await waitFor(() => expect(calls("list_patient_concepts")).toEqual([{ patientId: "7" }]));
  });

  it("waits for a timeline being read again before giving up the session the route asks for", async () => {
    let notes = timeline();
    install({ get_patient_session_timeline: () => new Promise((resolve) => setTimeout(() => resolve(notes), 50)) });
    const { queryClient, router } = await open("/patients/7");
    await waitFor(() => expect(queryClient.getQueryData(queryKeys.patients.timeline("7"))).toHaveLength(2));
    // A session booked elsewhere: the cached timeline does not know it yet.
    notes = [item(3, "2026-04-01T10h00", { note_full: "<p>third</p>" }), ...notes];
    void queryClient.invalidateQueries({ queryKey: queryKeys.patients.timeline("7") });
    await router.navigate({ to: "/patients/$id/notes", params: { id: "7" }, search: { sessionId: "3" } });
    await noteShows("third");
    expect(screen.getByTestId("notes-selected-date").textContent).toBe("01/04/2026");
  });

  it.each([
    ["a patient without sessions", () => []],
    ["a timeline that cannot be read", () => { throw { Database: "disk I/O error" }; }],
  ])("shows the empty text in both columns and no concepts for %s", async (_label, read) => {
    install({ get_patient_session_timeline: read });
    await open("/patients/7/notes");
    await waitFor(() => expect(screen.getAllByText("Aucune séance disponible pour les notes.")).toHaveLength(2));
    expect(screen.queryByRole("textbox", { name: "Notes de séance" })).toBeNull();
    expect(screen.queryByTestId("concept-panel")).toBeNull();
    expect(calls("list_patient_concepts")).toEqual([]);
  });

  it("labels two sessions of one day alike", async () => {
    install({ get_patient_session_timeline: () => [item(2, "2026-03-15T16h00"), item(1, "2026-03-15T09h00")] });
    await open("/patients/7/notes");
    await noteArea();
    expect(screen.getAllByRole("button", { name: "15/03/2026" })).toHaveLength(2);
  });
});

describe("billing tab", () => {
  it("lists the sessions, shows the figures and wires the card actions", async () => {
    install({
      list_sessions: () => ({
        items: [
          listItem(1),
          listItem(2, { billing_status: "invoiced", invoice_number: "F-2", invoice_file_path: "/inv/2.pdf", billed_amount_minor: 5500 }),
          listItem(3, { billing_status: "paid", invoice_number: "F-3", invoice_file_path: "/inv/3.pdf", currency: "CHF", email_status: "sent" }),
        ],
        total: 3, page: 1, page_size: 100,
      }),
      list_undeposited_portal_sessions: () => [2],
      preview_portal_deposit: () => ({ deposit_count: 1, spaces_to_create: 1, patients: [{ patient_id: 7, patient_name: "Camille Durand", invoice_count: 1, will_create_space: true }] }),
      upload_portal_invoices_bulk: () => ({ deposited: 1, skipped: 0, failed: 0 }),
    });
    await open();
    await tab("Facturation");
    const card2 = await screen.findByTestId("invoice-card-2");
    expect(calls("list_sessions")[0]).toEqual({
      query: expect.objectContaining({ page: 1, page_size: 200, sort_by: "date", sort_order: "desc", patient_id: 7, billing_status: null }),
    });
    // The invoiced sessions' amounts, never collected plus unpaid; waiting for payment is the invoiced part not paid.
    await waitFor(() => expect(screen.getByTestId("kpi-invoiced").textContent).toMatch(/115,00\s€/));
    expect(screen.getByTestId("kpi-pending").textContent).toMatch(/55,00\s€/);
    expect(screen.getByTestId("kpi-collected").textContent).toMatch(/120,00\s€/);
    expect(screen.getByTestId("kpi-to_bill").className).toContain("tv-kpi--warning");
    const card3 = screen.getByTestId("invoice-card-3");
    expect((within(card3).getByRole("button", { name: "Envoyer au portail" }) as HTMLButtonElement).disabled).toBe(true);
    expect(card3.textContent).toContain("Dépôt sur le portail disponible uniquement en euros pour l'instant.");
    expect(within(card3).getByRole("button", { name: "Renvoyer" })).toBeTruthy();

    // Each deposit is previewed, then confirmed in the dialog.
    await userEvent.click(within(card2).getByRole("button", { name: "Envoyer au portail" }));
    const single = await screen.findByTestId("portal-deposit-dialog");
    expect(calls("preview_portal_deposit")).toEqual([{ sessionIds: [2] }]);
    expect(single.textContent).toContain("1 facture · 1 espace créé");
    expect(single.textContent).toContain("Un espace patient sera créé pour Camille Durand : il recevra un e-mail pour l'activer.");
    expect(calls("upload_portal_invoice")).toEqual([]);
    await userEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Déposer" }));
    await waitFor(() =>
      expect(calls("upload_portal_invoice")).toEqual([
        { patientId: 7, pdfPath: "/inv/2.pdf", invoiceRef: "F-2", amountMinor: 5500, currency: "EUR", sessionDate: "2026-03-01" },
      ]),
    );
    await screen.findByText("Facture envoyée à l'espace patient");
    await waitFor(() => expect(screen.queryByTestId("portal-deposit-dialog")).toBeNull());
    await userEvent.click(screen.getByRole("button", { name: "Déposer les non-déposées" }));
    await screen.findByTestId("portal-deposit-dialog");
    expect(calls("preview_portal_deposit")[1]).toEqual({ sessionIds: [2] });
    expect(calls("upload_portal_invoices_bulk")).toEqual([]);
    await userEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Déposer" }));
    await waitFor(() => expect(calls("upload_portal_invoices_bulk")).toEqual([{ sessionIds: [2] }]));
    await screen.findByText("1 facture déposée sur l'espace patient");
    await userEvent.click(within(card2).getByRole("button", { name: "Ouvrir la facture" }));
    await waitFor(() => expect(calls("open_invoice_file")).toEqual([{ sessionId: 2 }]));
    // Sending the unsent opens the assistant one e-mail per invoice, never a direct send.
    bridge.handlers.analyze_email_send_plan = (a) => ({
      patients: [{ patient_id: 7, patient_name: "Camille Durand", selected_session_ids: a?.sessionIds, prior_missing_invoice_ids: [], prior_unsent_invoice_ids: [] }],
      selected_total: 1, prior_missing_invoice_total: 0, prior_unsent_invoice_total: 0,
    });
    bridge.handlers.enqueue_send_invoice_email = () => "job-1";
    await userEvent.click(screen.getByRole("button", { name: "Envoyer les non envoyées" }));
    const assistant = await screen.findByTestId("email-assistant");
    expect(calls("analyze_email_send_plan")).toEqual([{ sessionIds: [2] }]);
    await userEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Envoyer par e-mail" }));
    await waitFor(() =>
      expect(calls("enqueue_send_invoice_email")).toEqual([{ sessionIds: [2], sendMode: "per_invoice", includePriorUnsent: false, autoGenerateMissing: false }]),
    );
    expect(assistant.isConnected).toBe(false);
    expect(calls("send_invoice_email")).toEqual([]);
  });

  it("bills one session through the prompt on the drawn road, one prepare, draw and save", async () => {
    install({
      get_invoice_settings: () => ({ use_libreoffice: false }),
      list_sessions: () => ({ items: [listItem(1)], total: 1, page: 1, page_size: 100 }),
      prepare_invoice_data: (args) => [{ session_id: 1, invoice_number: "F-2026-0001", output_dir: "/h/invoices/2026/03", base_filename: "fact_F-2026-0001_20260301", price_ht: "60.00", mode: args?.mode }],
      save_invoice_pdf: () => "/h/invoices/2026/03/fact_F-2026-0001_20260301.pdf",
    });
    await open();
    await tab("Facturation");
    const card = await screen.findByTestId("invoice-card-1");
    await waitFor(() => expect(calls("get_invoice_settings").length).toBeGreaterThan(0));
    await userEvent.click(within(card).getByRole("button", { name: "Facturer" }));
    const prompt = await screen.findByTestId("billing-prompt");
    expect(prompt.textContent).toContain("Séances à facturer (1)");
    expect(calls("prepare_invoice_data")).toEqual([]);
    await userEvent.click(screen.getByTestId("billing-confirm"));
    await screen.findByTestId("billing-recap");
    expect(calls("prepare_invoice_data")).toEqual([
      { sessionIds: [1], mode: "preview" },
      { sessionIds: [1], mode: "final" },
    ]);
    expect(calls("save_invoice_pdf")).toEqual([
      { sessionId: 1, pdfBytes: "JVBERi0xLjM=", invoiceNumber: "F-2026-0001", outputDir: "/h/invoices/2026/03", baseFilename: "fact_F-2026-0001_20260301", mode: "final" },
    ]);
    expect(calls("generate_invoices")).toEqual([]);
    // The patient page leaves the opening to the recap.
    expect(calls("open_invoice_file")).toEqual([]);
  });

  it("bills every pending session of the patient, beyond the 100 the page lists, on the template road", async () => {
    // 250 sessions: 100 per page at most; every third one already invoiced, a null status counts as pending.
    const all = Array.from({ length: 250 }, (_, i) =>
      i % 3 === 0
        ? listItem(250 - i, { billing_status: "invoiced", invoice_number: `F-${250 - i}` })
        : listItem(250 - i, { billing_status: i % 3 === 1 ? "pending" : null }),
    );
    install({
      get_invoice_settings: () => ({ use_libreoffice: true }),
      generate_invoices: (args) => {
        const ids = (args as { sessionIds: number[] }).sessionIds;
        return { generated_count: ids.length, output_files: ids.map((id) => `/h/${id}.pdf`), output_dir: "/h", warnings: [], missing_fields: [], invoice_numbers: ids.map(String) };
      },
      list_sessions: (args) => {
        const q = (args as { query: { page: number; page_size: number } }).query;
        const size = Math.min(q.page_size, 100);
        return { items: all.slice((q.page - 1) * size, q.page * size), total: all.length, page: q.page, page_size: size };
      },
    });
    await open();
    await tab("Facturation");
    await screen.findByTestId("invoice-card-250");
    expect(screen.getAllByText("À FACTURER")).toHaveLength(66);
    await waitFor(() => expect(calls("get_invoice_settings").length).toBeGreaterThan(0));
    await userEvent.click(screen.getByRole("button", { name: "Facturer toutes les séances en attente" }));
    const prompt = await screen.findByTestId("billing-prompt");
    expect(prompt.textContent).toContain("LibreOffice requis");
    await userEvent.click(screen.getByTestId("billing-confirm"));
    await waitFor(() => expect(calls("generate_invoices")).toHaveLength(1));
    const billed = (calls("generate_invoices")[0] as { sessionIds: number[] }).sessionIds;
    // All share one date here: the oldest-first order then keeps the ids ascending.
    const expected = all.filter((s) => s.billing_status !== "invoiced").map((s) => s.session_id).sort((a, b) => a - b);
    expect(billed).toHaveLength(166);
    expect(billed).toEqual(expected);
    expect(calls("list_sessions").map((a) => (a as { query: { page: number } }).query.page)).toEqual(expect.arrayContaining([1, 2, 3]));
    expect((await screen.findByTestId("billing-recap")).textContent).toContain("166 factures générées.");
    expect(calls("prepare_invoice_data")).toEqual([]);
  }, 30_000);

  it("names each card's state from its billing and its payment, paid whoever marked it", async () => {
    install({
      list_sessions: () => ({
        items: [
          listItem(1),
          listItem(2, { billing_status: "invoiced", invoice_number: "F-2" }),
          listItem(3, { billing_status: "invoiced", invoice_number: "F-3", payment_status: "paid" }),
          listItem(4, { billing_status: "paid", invoice_number: "F-4", email_status: "sent" }),
          listItem(5, { billing_status: "paid", invoice_number: "F-5", email_status: "sent", payment_status: "paid" }),
          listItem(6, { payment_status: "paid" }),
          // Issued again after its e-mail: back to invoiced, sent all the same.
          listItem(7, { billing_status: "invoiced", invoice_number: "F-7", email_status: "sent" }),
        ],
        total: 7, page: 1, page_size: 100,
      }),
    });
    await open();
    await tab("Facturation");
    await screen.findByTestId("invoice-card-7");
    const chip = (id: number) => screen.getByTestId(`invoice-card-${id}`).querySelector(".tv-invoice-card__top")?.textContent;
    expect([1, 2, 3, 4, 5, 6, 7].map(chip)).toEqual([
      "À FACTURERÀ facturer",
      "F-2Facturée · impayée",
      "F-3Facturée · payée",
      "F-4Transmise · impayée",
      "F-5Transmise · payée",
      "À FACTURERÀ facturer",
      "F-7Transmise · impayée",
    ]);
  });

  it("bills an invoice never sent again under its own number, without calling it missing", async () => {
    const state = { billing_status: "invoiced", email_status: null as string | null };
    install({
      get_invoice_settings: () => ({ use_libreoffice: false, open_invoice_after_generate: true }),
      list_sessions: () => ({ items: [listItem(1, { ...state, invoice_number: "F-2026-0001", invoice_file_path: "/h/1.pdf" })], total: 1, page: 1, page_size: 100 }),
      prepare_invoice_data: (args) => [{ session_id: 1, invoice_number: "F-2026-0001", output_dir: "/h/invoices/2026/03", base_filename: "fact_F-2026-0001_20260301", mode: args?.mode }],
      save_invoice_pdf: () => "/h/invoices/2026/03/fact_F-2026-0001_20260301.pdf",
    });
    await open();
    await tab("Facturation");
    const card = await screen.findByTestId("invoice-card-1");
    await waitFor(() => expect(calls("get_invoice_settings").length).toBeGreaterThan(0));
    await userEvent.click(within(card).getByRole("button", { name: "Re-générer" }));
    const prompt = await screen.findByTestId("billing-prompt");
    expect(screen.getByRole("heading", { name: "Confirmer la génération de facture" })).toBeTruthy();
    expect(screen.queryByText("Cette séance n’a pas encore de facture. Voulez-vous la générer maintenant ?")).toBeNull();
    expect(screen.getByText("La facture F-2026-0001 de cette séance sera générée à nouveau, sous le même numéro.")).toBeTruthy();
    expect(prompt.textContent).not.toContain("Une fois la facture générée");
    await userEvent.click(screen.getByTestId("billing-confirm"));
    await screen.findByTestId("billing-recap");
    expect(calls("save_invoice_pdf")).toEqual([expect.objectContaining({ sessionId: 1, invoiceNumber: "F-2026-0001", mode: "final" })]);
    await waitFor(() => expect(calls("list_sessions").length).toBeGreaterThan(1));
    expect(screen.getByTestId("invoice-card-1").textContent).toContain("F-2026-0001Facturée · impayée");
  });

  // What the patient received never changes: e-mailed (the status may have gone back to invoiced),
  // deposited, or a send the application did not see end.
  it.each<[string, Partial<SessionListItem>]>([
    ["e-mailed", { billing_status: "paid", email_status: "sent" }],
    ["e-mailed, then issued again by an older version", { billing_status: "invoiced", email_status: "sent" }],
    ["deposited on the portal", { billing_status: "paid", email_status: null }],
    ["caught in a send that never ended", { billing_status: "invoiced", email_status: "failed", email_attempt_started_at: "2026-03-02T09:00:00Z" }],
  ])("offers an invoice %s only to open it", async (_name, state) => {
    install({
      get_invoice_settings: () => ({ use_libreoffice: false, open_invoice_after_generate: true }),
      list_sessions: () => ({ items: [listItem(1, { ...state, invoice_number: "F-2026-0001", invoice_file_path: "/h/1.pdf" })], total: 1, page: 1, page_size: 100 }),
    });
    await open();
    await tab("Facturation");
    const card = await screen.findByTestId("invoice-card-1");
    expect(within(card).getByRole("button", { name: "Ouvrir la facture" })).toBeTruthy();
    expect(within(card).queryByRole("button", { name: "Re-générer" })).toBeNull();
  });

  // A card bills only what the rule allows: never a session still ahead, never 0 €.
  it.each<[string, Partial<SessionListItem>, boolean]>([
    ["a held session", { date_start: "2026-03-01T10h00", status: "completed" }, true],
    ["a cancelled session with its fee", { date_start: "2026-03-01T10h00", status: "cancelled", tariff_amount_minor: 3000 }, true],
    ["a past session never marked held", { date_start: "2026-03-01T10h00", status: "to_do" }, true],
    ["a session still ahead", { date_start: "2999-01-06T10h00", status: "to_do" }, false],
    ["a cancelled session ahead, even with a fee", { date_start: "2999-01-06T10h00", status: "cancelled", tariff_amount_minor: 3000 }, false],
    ["a cancelled session at 0 €", { date_start: "2026-03-01T10h00", status: "cancelled", tariff_amount_minor: 0 }, false],
  ])("offers to bill %s: %s", async (_name, over, offered) => {
    install({
      get_invoice_settings: () => ({ use_libreoffice: false, open_invoice_after_generate: true }),
      list_sessions: () => ({ items: [listItem(1, over)], total: 1, page: 1, page_size: 100 }),
    });
    await open();
    await tab("Facturation");
    const card = await screen.findByTestId("invoice-card-1");
    expect(Boolean(within(card).queryByRole("button", { name: "Facturer" }))).toBe(offered);
  });

  // One session of 60 € on the drawn road; `state` is what the vault holds.
  function billedSession() {
    const state = { billing_status: "pending", invoice_number: null as string | null, payment_status: "unpaid" };
    install({
      get_invoice_settings: () => ({ use_libreoffice: false }),
      list_sessions: () => ({ items: [listItem(1, { ...state })], total: 1, page: 1, page_size: 100 }),
      get_patient_billing_summary: () =>
        state.payment_status === "paid"
          ? { revenue_total: 60, unpaid_amount: 0, sessions_to_bill: 0, mutuelle_remaining: 4, invoiced_amount: state.billing_status === "pending" ? 0 : 60, invoiced_unpaid_amount: 0 }
          : {
              revenue_total: 0,
              unpaid_amount: 60,
              sessions_to_bill: state.billing_status === "pending" ? 1 : 0,
              mutuelle_remaining: 4,
              invoiced_amount: state.billing_status === "pending" ? 0 : 60,
              invoiced_unpaid_amount: state.billing_status === "pending" ? 0 : 60,
            },
      prepare_invoice_data: (args) => [{ session_id: 1, invoice_number: "F-2026-0001", output_dir: "/h/invoices/2026/03", base_filename: "fact_F-2026-0001_20260301", mode: args?.mode }],
      save_invoice_pdf: () => {
        Object.assign(state, { billing_status: "invoiced", invoice_number: "F-2026-0001" });
        return "/h/invoices/2026/03/fact_F-2026-0001_20260301.pdf";
      },
      update_sessions_payment_status: (args) => {
        state.payment_status = String(args?.paymentStatus);
        return { updated: 1 };
      },
    });
    return state;
  }
  const card = () => screen.getByTestId("invoice-card-1");

  it("shows a session billed and marked paid by hand as paid on its card and in the figures", async () => {
    billedSession();
    await open();
    await tab("Facturation");
    await screen.findByTestId("invoice-card-1");
    await waitFor(() => expect(calls("get_invoice_settings").length).toBeGreaterThan(0));
    await userEvent.click(within(card()).getByRole("button", { name: "Facturer" }));
    await screen.findByTestId("billing-prompt");
    await userEvent.click(screen.getByLabelText("Marquer la séance comme payée"));
    await userEvent.click(screen.getByTestId("billing-confirm"));
    await waitFor(() => expect(calls("update_sessions_payment_status")).toEqual([{ sessionIds: [1], paymentStatus: "paid" }]));
    await waitFor(() => expect(card().textContent).toContain("Facturée · payée"));
    expect(card().textContent).not.toContain("impayée");
    await waitFor(() => expect(screen.getByTestId("kpi-collected").textContent).toMatch(/60,00\s€/));
    expect(screen.getByTestId("kpi-pending").textContent).toMatch(/0,00\s€/);
  });

  it("shows a session the bank import marked paid as paid when the page is opened again", async () => {
    const state = billedSession();
    Object.assign(state, { billing_status: "invoiced", invoice_number: "F-2026-0001" });
    const { router } = await open();
    await tab("Facturation");
    await waitFor(() => expect(card().textContent).toContain("Facturée · impayée"));
    await waitFor(() => expect(screen.getByTestId("kpi-collected").textContent).toMatch(/0,00\s€/));
    expect(screen.getByTestId("kpi-pending").textContent).toMatch(/60,00\s€/);
    // The import runs from the sessions list and writes the payment; the page comes back at once,
    // well inside the cache's freshness.
    await act(() => router.navigate({ to: "/patients" }));
    await waitFor(() => expect(screen.queryByTestId("patient-page")).toBeNull());
    state.payment_status = "paid";
    await act(() => router.navigate({ to: "/patients/$id", params: { id: "7" } }));
    await tab("Facturation");
    await waitFor(() => expect(card().textContent).toContain("Facturée · payée"));
    await waitFor(() => expect(screen.getByTestId("kpi-collected").textContent).toMatch(/60,00\s€/));
    expect(screen.getByTestId("kpi-pending").textContent).toMatch(/0,00\s€/);
  });

  it("shows the invoice as sent once the e-mail job delivers it, without leaving the page", async () => {
    useEmailQueueStore.setState({ isVisible: false, isMinimized: false, isDetailsOpen: false, jobs: {} });
    const state = { billing_status: "invoiced", email_status: null as string | null, email_sent_at: null as string | null };
    let delivered = false;
    install({
      list_sessions: () => ({ items: [listItem(1, { ...state, invoice_number: "F-1", invoice_file_path: "/inv/1.pdf" })], total: 1, page: 1, page_size: 100 }),
      analyze_email_send_plan: (a) => ({
        patients: [{ patient_id: 7, patient_name: "Camille Durand", has_email: true, selected_session_ids: a?.sessionIds, prior_missing_invoice_ids: [], prior_unsent_invoice_ids: [] }],
        selected_total: 1, prior_missing_invoice_total: 0, prior_unsent_invoice_total: 0,
      }),
      enqueue_send_invoice_email: () => "job-7",
      // The job runs in the backend: it has sent the invoice by its first poll.
      get_email_send_jobs: () => {
        delivered = true;
        Object.assign(state, { billing_status: "paid", email_status: "sent", email_sent_at: "2026-03-02T09:00:00+00:00" });
        return [{ job_id: "job-7", status: "completed", sent: 1, total: 1, error: null, recipient: "cam@example.test",
          deliveries: [{ session_ids: [1], status: "completed", recipient: "cam@example.test", error: null, sent_at: "2026-03-02T09:00:00+00:00" }] }];
      },
      get_email_send_summary: () => ({ total: 1, running: 0, completed: 1, failed: 0 }),
    });
    await open();
    await tab("Facturation");
    const card = await screen.findByTestId("invoice-card-1");
    expect(card.textContent).toContain("Facturée · impayée");
    await userEvent.click(within(card).getByRole("button", { name: "Envoyer" }));
    await screen.findByTestId("email-assistant");
    await userEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Envoyer par e-mail" }));
    await waitFor(() => expect(delivered).toBe(true));
    const sent = () => screen.getByTestId("invoice-card-1");
    await waitFor(() => expect(sent().textContent).toContain("✓ E-mail envoyé · 02/03/2026"));
    expect(sent().textContent).toContain("Transmise · impayée");
    expect(within(sent()).getByRole("button", { name: "Renvoyer" })).toBeTruthy();
  });

  it("replaces the figures by a retry when the summary fails", async () => {
    let fail = true;
    install({
      get_patient_billing_summary: () => {
        if (fail) throw { Database: "boom" };
        return { revenue_total: 10, unpaid_amount: 0, sessions_to_bill: 0 };
      },
    });
    await open();
    await tab("Facturation");
    expect(await screen.findByText("Impossible de charger la facturation", {}, { timeout: 4000 })).toBeTruthy();
    fail = false;
    await userEvent.click(screen.getByRole("button", { name: "Réessayer" }));
    await waitFor(() => expect(screen.getByTestId("kpi-collected").textContent).toMatch(/10,00\s€/));
  });
});

describe("e-mail and new session", () => {
  it("sends a free e-mail to the patient and starts a session for them", async () => {
    bridge.handlers.get_invoice_settings = () => ({ smtp_host: "smtp.example.test", smtp_from_email: "cab@example.test" });
    const { router } = await open();
    await userEvent.click(await screen.findByRole("button", { name: "Écrire" }));
    const dialog = await screen.findByRole("dialog");
    await userEvent.type(within(dialog).getByLabelText("Objet"), "Rendez-vous");
    await userEvent.type(within(dialog).getByLabelText("Message"), "Bonjour");
    await userEvent.click(within(dialog).getByRole("button", { name: "Envoyer" }));
    await waitFor(() => expect(calls("send_patient_email")).toEqual([{ patientId: 7, subject: "Rendez-vous", body: "Bonjour" }]));
    await userEvent.click(screen.getByRole("button", { name: "Nouvelle séance" }));
    // The booking form opens over the page, which stays where it was.
    const booking = await screen.findByRole("dialog", { name: "Nouvelle séance" });
    expect(booking).toBeTruthy();
    expect(router.state.location.pathname).toBe("/patients/7");
  });
});

describe("lock", () => {
  it("drops the page, its cached records and the note draft", async () => {
    install({ get_patient_session_timeline: () => [item(1, "2026-03-01T10h00", { note_full: "secret" })] });
    const { queryClient } = await open("/patients/7/notes");
    const editor = await screen.findByRole("textbox", { name: "Notes de séance" });
    await waitFor(() => expect(editor.textContent).toBe("secret"));
    act(() => typeInNote(editor, " draft"));
    await userEvent.click(screen.getByTestId("lock-app"));
    await waitFor(() => expect(useDatabaseStore.getState().isDatabaseUnlocked).toBe(false));
    expect(screen.queryByTestId("patient-page")).toBeNull();
    expect(document.body.textContent).not.toContain("secret");
    expect(queryClient.getQueryData(queryKeys.patients.timeline("7"))).toBeUndefined();
    expect(queryClient.getQueryData(queryKeys.patients.detail("7"))).toBeUndefined();
  });
});
