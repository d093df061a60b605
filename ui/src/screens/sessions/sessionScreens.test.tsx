import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { renderApp } from "../../test/renderApp";
import type { SessionListItem, SessionProfile, TariffItem } from "../../ipc/records";
import { installBridge, removeBridge, type Handler, type MockBridge } from "../../test/bridge";
import { sessionsTour, tourDoneKey } from "../../shared/tours";

let bridge: MockBridge;
const tariff = (id: number, extra: Partial<TariffItem> = {}): TariffItem => ({
  id, legacy_id: `tariff-${id}`, label: `Tarif ${id}`, invoice_label: null, amount: 60, amount_minor: 6000, currency: "EUR",
  is_active: true, is_cancellation: false, is_default: false, is_used: false, created_at: "2026-01-01T00:00:00+00:00", ...extra,
});
const TARIFFS = [
  tariff(1, { label: "Annulation", is_cancellation: true, is_default: true, amount: 0, amount_minor: 0, legacy_id: "default-cancellation-tariff" }),
  tariff(2, { label: "Séance", is_default: true }),
  tariff(3, { label: "Couple", amount: 90, amount_minor: 9000 }),
  tariff(4, { label: "Ancien", is_active: false }),
];
const PATIENTS = [
  { id: 7, first_name: "Camille", last_name: "Durand", preferred_first_name: null, email: "cam@example.test", default_tariff_id: 3, session_count: 2 },
  { id: 8, first_name: "Inès", last_name: "Zerbib", preferred_first_name: null, email: null, default_tariff_id: null, session_count: 0 },
];
const row = (id: number, extra: Partial<SessionListItem> = {}): SessionListItem => ({
  session_id: id, patient_id: 7, patient_display_name: "Camille Durand", patient_first_name: "Camille", patient_last_name: "Durand",
  date_start: "2026-03-01T10h00", duration_min: 45, motive: "follow_up", modality: "in_person", status: "completed", payment_status: "unpaid",
  billing_status: "pending", email_status: null, email_sent_at: null, invoice_number: null, invoice_file_path: null, tariff_id: 2,
  tariff_label: "Séance", tariff_amount: 60, tariff_amount_minor: 6000, billed_amount_minor: null, currency: "EUR", payment_method: null, ...extra,
});
const calls = (name: string) => bridge.calls.filter(([c]) => c === name).map(([, a]) => a);
const refusal = (text: string) => () => {
  throw { ValidationError: text };
};

function install(overrides: Record<string, Handler> = {}) {
  bridge = installBridge({
    get_onboarding_status: () => true,
    get_all_patients: () => PATIENTS,
    get_patient: (a) => ({ ...PATIENTS.find((p) => p.id === a?.id), expected_currency: "EUR", phone: "0601020304" }),
    get_patient_session_timeline: (a) => (a?.patientId === 7 ? [{ session_id: 1 }] : []),
    list_tariffs: () => TARIFFS,
    get_payment_methods: () => ["Espèces", "Chèque"],
    list_sessions: () => ({ items: [row(1)], total: 1, page: 1, page_size: 10 }),
    check_calendar_conflicts_for_slot: () => [],
    create_session: (a) => ({ id: 99, ...(a?.input as object) }),
    update_session: (a) => a?.input,
    ...overrides,
  });
}

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true, toFake: ["Date"] });
  vi.setSystemTime(new Date(2026, 2, 10, 14, 7));
  for (const tour of ["sessions", "global", "patient"] as const) window.localStorage.setItem(tourDoneKey(tour), "1");
  install();
});
afterEach(() => {
  vi.useRealTimers();
  removeBridge();
  window.localStorage.clear();
});

const user = () => userEvent.setup();
// The first screen of the file waits for the lazy session chunk to compile.
const dialog = () => screen.findByRole("dialog");
const labelled = (label: string) => new RegExp(`^${label.replace(/[()]/g, "\\$&")}( \\*)?$`);
const field = (d: HTMLElement, label: string) => within(d).getByLabelText(labelled(label)) as HTMLSelectElement & HTMLInputElement;

describe("session form dialog", () => {
  it("opens from the patient page's link with the patient preset, its history forcing the motive and its default tariff", async () => {
    renderApp("/sessions?action=create&patientId=7", { unlocked: true });
    const d = await dialog();
    expect(within(d).getByRole("heading").textContent).toBe("Nouvelle séance");
    await waitFor(() => expect(calls("get_patient_session_timeline")).toEqual([{ patientId: 7 }]));
    await waitFor(() => expect(field(d, "Tarif appliqué").value).toBe("3"));
    expect(field(d, "Motif").value).toBe("follow_up");
    expect(field(d, "Motif").disabled).toBe(true);
    expect(d.textContent).toContain("Patient avec historique : motif imposé.");
    expect(field(d, "Patient").value).toBe("Camille Durand (cam@example.test)");
    expect(field(d, "Durée (min)").value).toBe("45");
    expect(field(d, "Statut").value).toBe("to_do");

    await user().click(within(d).getByRole("button", { name: "Enregistrer" }));
    await waitFor(() =>
      expect(calls("create_session")).toEqual([
        {
          input: {
            patient_id: 7, date_start: "2026-03-10T14h07", duration_min: 45, modality: "in_person", motive: "follow_up",
            status: "to_do", payment_status: "unpaid", tariff_id: 3, payment_method: null,
          },
        },
      ]),
    );
    expect(calls("check_calendar_conflicts_for_slot")).toEqual([{ dateStart: "2026-03-10T14h07", durationMin: 45 }]);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("focuses the patient box on opening, submits on Enter and gives the focus back to the add button", async () => {
    renderApp("/sessions", { unlocked: true });
    const add = await screen.findByTestId("sessions-add");
    await user().click(add);
    const d = await dialog();
    await waitFor(() => expect(document.activeElement).toBe(field(d, "Patient")));
    await user().click(field(d, "Durée (min)"));
    await user().keyboard("{Enter}");
    expect((await within(d).findByRole("alert")).textContent).toBe("Veuillez sélectionner un patient.");
    expect(calls("check_calendar_conflicts_for_slot")).toEqual([]);
    await user().keyboard("{Escape}");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    await waitFor(() => expect(document.activeElement).toBe(add));
  });

  it("forces new_patient for a patient without sessions, and a cancelled status takes the cancellation tariff", async () => {
    renderApp("/sessions", { unlocked: true });
    await user().click(await screen.findByTestId("sessions-add"));
    const d = await dialog();
    expect(field(d, "Motif").disabled).toBe(true);
    await waitFor(() => expect(field(d, "Tarif appliqué").value).toBe("2"));
    const search = field(d, "Patient");
    await user().type(search, "zer");
    const option = await within(d).findByRole("option", { name: "Inès Zerbib" });
    await userEvent.pointer({ target: option, keys: "[MouseLeft>]" });
    await waitFor(() => expect(field(d, "Motif").value).toBe("new_patient"));
    expect(d.textContent).toContain("Première séance : motif imposé.");
    await user().selectOptions(field(d, "Statut"), "cancelled");
    await waitFor(() => expect(field(d, "Tarif appliqué").value).toBe("1"));
    expect(within(field(d, "Tarif appliqué")).getAllByRole("option").map((o) => o.textContent?.replace(/\s/g, " "))).toEqual(["Sélectionner un tarif", "Annulation – 0,00 €"]);
  });

  it("puts the preferred tariff back when the empty entry is chosen while an eligible one exists", async () => {
    renderApp("/sessions?action=create&patientId=8", { unlocked: true });
    const d = await dialog();
    await waitFor(() => expect(field(d, "Tarif appliqué").value).toBe("2"));
    await user().selectOptions(field(d, "Tarif appliqué"), "");
    await waitFor(() => expect(field(d, "Tarif appliqué").value).toBe("2"));
  });

  it("shows the agenda conflict on the first save and saves on the second", async () => {
    install({ check_calendar_conflicts_for_slot: () => [{ id: "e1", summary: "Dentiste", dtstart: "", dtend: "", agenda_name: "Perso" }] });
    renderApp("/sessions?action=create&patientId=7", { unlocked: true });
    const d = await dialog();
    await waitFor(() => expect(field(d, "Tarif appliqué").value).toBe("3"));
    await user().click(within(d).getByRole("button", { name: "Enregistrer" }));
    const box = await within(d).findByTestId("session-conflicts");
    expect(box.textContent).toBe("Dentiste (Perso)");
    expect(calls("create_session")).toEqual([]);
    await user().click(within(d).getByRole("button", { name: "Enregistrer" }));
    await waitFor(() => expect(calls("create_session")).toHaveLength(1));
    expect(calls("check_calendar_conflicts_for_slot")).toHaveLength(1);
  });

  it.each([
    ["[tariff_id] tariff must be active", "Ce tarif n'est plus actif."],
    ["[date_start] sessions.form.validation.overlap", "Ce créneau chevauche une autre séance. Réduisez la durée ou choisissez un autre horaire."],
    ["unknown payment method", "unknown payment method"],
  ])("shows the refusal %j as %j and keeps the dialog open", async (text, shown) => {
    install({ create_session: refusal(text) });
    const spy = vi.spyOn(console, "error").mockImplementation(() => undefined);
    renderApp("/sessions?action=create&patientId=7", { unlocked: true });
    const d = await dialog();
    await waitFor(() => expect(field(d, "Tarif appliqué").value).toBe("3"));
    await user().click(within(d).getByRole("button", { name: "Enregistrer" }));
    expect((await within(d).findByRole("alert")).textContent).toBe(shown);
    expect(screen.getByRole("dialog")).toBe(d);
    expect(spy.mock.calls[0][0]).toBe("[useSessionForm] handleSubmit error (raw):");
    spy.mockRestore();
  });

  it("refuses a paid session without tariff and a too short one before calling the backend", async () => {
    install({ list_tariffs: () => [] });
    renderApp("/sessions?action=create&patientId=8", { unlocked: true });
    const d = await dialog();
    await user().selectOptions(field(d, "Statut paiement"), "paid");
    await user().click(within(d).getByRole("button", { name: "Enregistrer" }));
    expect((await within(d).findByRole("alert")).textContent).toBe("Pour marquer la séance comme payée, sélectionnez d'abord un tarif.");
    const duration = field(d, "Durée (min)");
    await user().clear(duration);
    await user().type(duration, "10");
    expect(d.textContent).toContain("Une séance doit durer au moins 15 minutes.");
    expect(calls("create_session")).toEqual([]);
  });
});

describe("session list", () => {
  it("reads its state from the address and sends the matching query", async () => {
    install({ list_sessions: () => ({ items: [row(1)], total: 25, page: 3, page_size: 10 }) });
    renderApp("/sessions?sortBy=patient&sortOrder=asc&page=3&dateFrom=2025-03-01&dateTo=2025-03-01&hasRemainingMutuelleSlots=yes", { unlocked: true });
    await screen.findAllByTestId("session-row");
    expect(calls("list_sessions")[0]).toEqual({
      query: {
        page: 3, page_size: 10, sort_by: "patient", sort_order: "asc", modality: null, status: null, payment_status: null,
        email_status: null, billing_status: null, date_from: "2025-03-01T00:00:00.000Z", date_to: "2025-03-01T23:59:59.999Z",
        search: null, has_mutuelle: null, has_remaining_mutuelle_slots: true, patient_id: null,
      },
    });
    expect(screen.getByText("3 / 3")).toBeTruthy();
    expect(screen.getByTestId("session-filters")).toBeTruthy();
  });

  it.each([
    ["0", 1],
    ["-2", 1],
    ["abc", 1],
  ])("reads the page %j as %j", async (page, expected) => {
    renderApp(`/sessions?page=${page}`, { unlocked: true });
    await screen.findAllByTestId("session-row");
    expect(calls("list_sessions")[0]).toMatchObject({ query: { page: expected } });
    expect(document.querySelector(".tv-pagination")).toBeNull();
  });

  it.each([false, true])("finds every mark of its guided tour on the page, nothing selected (narrow: %s)", async (narrow) => {
    renderApp("/sessions", { unlocked: true });
    await screen.findAllByTestId("session-row");
    const missing = sessionsTour(narrow).filter((step) => document.querySelector(`[data-tour-id="${step.mark}"]`) === null);
    expect(missing.map((step) => step.mark)).toEqual([]);
  });

  it("draws each row's chosen tariff over its select, whole in the tooltip, and no tooltip for no tariff", async () => {
    const rows = [
      row(1, { tariff_id: 3, tariff_amount_minor: 9000 }),
      row(2, { tariff_id: null, date_start: "2026-03-02T10h00" }),
      row(3, { tariff_id: 4, billing_status: "invoiced", invoice_number: "F-3", date_start: "2026-03-03T10h00" }),
    ];
    install({ list_sessions: () => ({ items: rows, total: 3, page: 1, page_size: 10 }) });
    renderApp("/sessions", { unlocked: true });
    const shown = (await screen.findAllByTestId("session-row")).map((tr) => {
      const select = within(tr).getByLabelText("Tarif") as HTMLSelectElement;
      return [select.selectedOptions[0]?.textContent, tr.querySelector(".tv-session-tariff__label")?.textContent, select.getAttribute("title")];
    });
    const couple = shown[0][0] ?? "";
    const old = shown[2][0] ?? "";
    expect(couple).toMatch(/^Couple – 90,00\s€$/);
    expect(old).toMatch(/^Ancien – 60,00\s€$/);
    expect(shown).toEqual([
      [couple, couple, couple],
      ["—", "—", null],
      [old, old, old],
    ]);
  });

  it("locks a billed row's tariff, modality, edit and delete but keeps its payment select", async () => {
    install({ list_sessions: () => ({ items: [row(1, { billing_status: "invoiced", invoice_number: "F-1" })], total: 1, page: 1, page_size: 10 }) });
    renderApp("/sessions", { unlocked: true });
    const [tr] = await screen.findAllByTestId("session-row");
    expect((within(tr).getByLabelText("Tarif") as HTMLSelectElement).disabled).toBe(true);
    expect((within(tr).getByLabelText("Paiement") as HTMLSelectElement).disabled).toBe(false);
    expect((within(tr).getByRole("button", { name: "Passer en À distance" }) as HTMLButtonElement).disabled).toBe(true);
    await user().click(within(tr).getByRole("button", { name: "Plus d'actions" }));
    const menu = await screen.findByRole("menu");
    expect(within(menu).getByRole("menuitem", { name: "Modifier" }).getAttribute("aria-disabled")).toBe("true");
    expect(within(menu).getByRole("menuitem", { name: "Supprimer" }).getAttribute("aria-disabled")).toBe("true");
    await user().click(within(menu).getByRole("menuitem", { name: "Ouvrir la facture" }));
    await waitFor(() => expect(calls("open_invoice_file")).toEqual([{ sessionId: 1 }]));
  });

  it.each<[string, Record<string, unknown>, string[], string[]]>([
    ["a held session", {}, ["Facturer"], ["Ouvrir la facture", "Régénérer la facture"]],
    ["a session still ahead", { date_start: "2026-04-01T10h00", status: "to_do" }, [], ["Facturer", "Ouvrir la facture"]],
    ["a sent invoice", { billing_status: "paid", email_status: "sent", invoice_number: "F-1", invoice_file_path: "invoices/f1.pdf" }, ["Ouvrir la facture"], ["Régénérer la facture", "Facturer"]],
    ["an invoice never sent", { billing_status: "invoiced", invoice_number: "F-1", invoice_file_path: "invoices/f1.pdf" }, ["Ouvrir la facture", "Régénérer la facture"], ["Facturer"]],
  ])("offers in the row menu of %s only what its invoice allows", async (_name, over, present, absent) => {
    install({ list_sessions: () => ({ items: [row(1, over)], total: 1, page: 1, page_size: 10 }) });
    renderApp("/sessions", { unlocked: true });
    const [tr] = await screen.findAllByTestId("session-row");
    await user().click(within(tr).getByRole("button", { name: "Plus d'actions" }));
    const menu = await screen.findByRole("menu");
    for (const label of present) expect(within(menu).getByRole("menuitem", { name: label })).toBeTruthy();
    for (const label of absent) expect(within(menu).queryByRole("menuitem", { name: label })).toBeNull();
  });

  it("toggles the modality with every field of the row, and undoes it", async () => {
    renderApp("/sessions", { unlocked: true });
    const [tr] = await screen.findAllByTestId("session-row");
    await user().click(within(tr).getByRole("button", { name: "Passer en À distance" }));
    await waitFor(() => expect(calls("update_session")).toHaveLength(1));
    expect(calls("update_session")[0]).toEqual({
      input: {
        id: 1, patient_id: 7, date_start: "2026-03-01T10h00", duration_min: 45, modality: "remote", motive: "follow_up",
        status: "completed", payment_status: "unpaid", tariff_id: 2, payment_method: null,
      },
    });
    fireEvent.click(await screen.findByRole("button", { name: "Annuler" }));
    await waitFor(() => expect(calls("update_session")).toHaveLength(2));
    expect(calls("update_session")[1]).toMatchObject({ input: { modality: "in_person" } });
    expect(await screen.findByText("Modalité rétablie.")).toBeTruthy();
  });

  it("refuses to mark a row paid without tariff, and sends one id otherwise", async () => {
    install({ list_sessions: () => ({ items: [row(1, { tariff_id: null }), row(2, { date_start: "2026-03-02T10h00" })], total: 2, page: 1, page_size: 10 }) });
    renderApp("/sessions", { unlocked: true });
    const [first, second] = await screen.findAllByTestId("session-row");
    await user().selectOptions(within(first).getByLabelText("Paiement"), "paid");
    expect(await screen.findByText("Pour marquer la séance comme payée, sélectionnez d'abord un tarif.")).toBeTruthy();
    expect(calls("update_sessions_payment_status")).toEqual([]);
    await user().selectOptions(within(second).getByLabelText("Paiement"), "paid");
    await waitFor(() => expect(calls("update_sessions_payment_status")).toEqual([{ sessionIds: [2], paymentStatus: "paid" }]));
  });

  // The select alone shows no sign that the change was written; the toast names the session.
  it.each([
    ["unpaid", "paid", /^Séance du .*02.*03.*2026.* marquée payée\.$/],
    ["paid", "unpaid", /^Séance du .*02.*03.*2026.* marquée impayée\.$/],
  ])("says what an inline payment change from %s to %s did", async (from, to, said) => {
    install({ list_sessions: () => ({ items: [row(2, { date_start: "2026-03-02T10h00", payment_status: from })], total: 1, page: 1, page_size: 10 }) });
    renderApp("/sessions", { unlocked: true });
    const [tr] = await screen.findAllByTestId("session-row");
    await user().selectOptions(within(tr).getByLabelText("Paiement"), to);
    await waitFor(() => expect(calls("update_sessions_payment_status")).toEqual([{ sessionIds: [2], paymentStatus: to }]));
    expect(await screen.findByText(said)).toBeTruthy();
  });

  it("says nothing was written when the inline payment change fails", async () => {
    install({ update_sessions_payment_status: refusal("boom"), list_sessions: () => ({ items: [row(5, { date_start: "2026-03-05T10h00" })], total: 1, page: 1, page_size: 10 }) });
    renderApp("/sessions", { unlocked: true });
    const [tr] = await screen.findAllByTestId("session-row");
    await user().selectOptions(within(tr).getByLabelText("Paiement"), "paid");
    expect(await screen.findByText("Impossible de mettre à jour le statut de paiement.")).toBeTruthy();
    expect(screen.queryByText(/^Séance du .*05.*03.*2026.* marquée/)).toBeNull();
  });

  // A tariff re-priced for the sessions to come only: a session held before keeps its own
  // amount, and its select names that amount, not the tariff's new one.
  it("names a row's own amount for its tariff in the select, the tariff's price for the others", async () => {
    install({
      list_tariffs: () => TARIFFS.map((x) => (x.id === 2 ? { ...x, amount: 65, amount_minor: 6500 } : x)),
      list_sessions: () => ({
        items: [row(1, { tariff_id: 2, tariff_amount: 60, tariff_amount_minor: 6000 }), row(2, { tariff_id: 3, date_start: "2026-03-02T10h00", tariff_amount_minor: 9000 })],
        total: 2,
        page: 1,
        page_size: 10,
      }),
    });
    renderApp("/sessions", { unlocked: true });
    const [first, second] = await screen.findAllByTestId("session-row");
    const options = (tr: HTMLElement) => within(within(tr).getByLabelText("Tarif")).getAllByRole("option").map((o) => o.textContent?.replace(/\s/g, " "));
    expect(options(first)).toEqual(["Séance – 60,00 €", "Couple – 90,00 €"]);
    expect(first.querySelector(".tv-session-tariff__label")?.textContent?.replace(/\s/g, " ")).toBe("Séance – 60,00 €");
    // Moving the second row to the re-priced tariff would give it the tariff's price of today.
    expect(options(second)).toEqual(["Séance – 65,00 €", "Couple – 90,00 €"]);
  });

  it.each([
    [() => null, "Séance supprimée."],
    [refusal("billed"), "Erreur lors de la suppression."],
  ])("deletes a row after the confirmation, saying how it went (%#)", async (handler, shown) => {
    install({ delete_session: handler });
    renderApp("/sessions", { unlocked: true });
    const [tr] = await screen.findAllByTestId("session-row");
    await user().click(within(tr).getByRole("button", { name: "Plus d'actions" }));
    await user().click(await screen.findByRole("menuitem", { name: "Supprimer" }));
    const confirm = await dialog();
    expect(confirm.textContent).toContain("Supprimer cette séance ?");
    await user().click(within(confirm).getByRole("button", { name: "Supprimer" }));
    await waitFor(() => expect(calls("delete_session")).toEqual([{ id: 1 }]));
    expect(await screen.findByText(shown)).toBeTruthy();
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("opens the detail page carrying the list's state", async () => {
    const view = renderApp("/sessions?sortBy=patient&page=2", { unlocked: true });
    const [tr] = await screen.findAllByTestId("session-row");
    await user().click(within(tr).getByRole("button", { name: /^Ouvrir la séance du/ }));
    await waitFor(() => expect(view.router.state.location.pathname).toBe("/sessions/1"));
    expect(view.router.state.location.search).toMatchObject({ sortBy: "patient", page: 2 });
  });

  it("deposits a row's invoice to the portal through the preview; a franc row's action is unavailable", async () => {
    install({
      list_sessions: () => ({
        items: [
          row(1, { billing_status: "invoiced", invoice_number: "F-1", invoice_file_path: "invoices/f1.pdf", billed_amount_minor: 5000 }),
          row(2, { date_start: "2026-03-02T10h00", billing_status: "invoiced", invoice_number: "F-2", invoice_file_path: "invoices/f2.pdf", currency: "CHF" }),
          row(3, { date_start: "2026-03-03T10h00", billing_status: "invoiced", invoice_number: "F-3" }),
        ],
        total: 3, page: 1, page_size: 10,
      }),
      preview_portal_deposit: () => ({ deposit_count: 1, spaces_to_create: 0, patients: [] }),
      get_account_session: () => ({ online: true, signedIn: true }),
    });
    renderApp("/sessions", { unlocked: true });
    const [first, second, third] = await screen.findAllByTestId("session-row");
    await user().click(within(third).getByRole("button", { name: "Plus d'actions" }));
    expect(within(await screen.findByRole("menu")).queryByRole("menuitem", { name: /Déposer sur l'espace patient/ })).toBeNull();
    await user().keyboard("{Escape}");
    await user().click(within(second).getByRole("button", { name: "Plus d'actions" }));
    const francs = within(await screen.findByRole("menu")).getByRole("menuitem", { name: /Déposer sur l'espace patient/ });
    expect(francs.getAttribute("aria-disabled")).toBe("true");
    expect(francs.textContent).toContain("Dépôt sur le portail disponible uniquement en euros pour l'instant.");
    await user().keyboard("{Escape}");
    await user().click(within(first).getByRole("button", { name: "Plus d'actions" }));
    await user().click(within(await screen.findByRole("menu")).getByRole("menuitem", { name: /Déposer sur l'espace patient/ }));
    const confirm = await screen.findByTestId("portal-deposit-dialog");
    expect(calls("preview_portal_deposit")).toEqual([{ sessionIds: [1] }]);
    expect(confirm.textContent).toContain("1 facture · aucun espace créé");
    await user().click(within(screen.getByRole("dialog")).getByRole("button", { name: "Déposer" }));
    await waitFor(() =>
      expect(calls("upload_portal_invoice")).toEqual([
        { patientId: 7, pdfPath: "invoices/f1.pdf", invoiceRef: "F-1", amountMinor: 5000, currency: "EUR", sessionDate: "2026-03-01" },
      ]),
    );
  });

  // The sessions to bill are held and not invoiced, paid or not: the page opens on those up to
  // today, whatever their payment.
  it("keeps billing tracking on pending sessions up to today, paid or not", async () => {
    renderApp("/billing-tracking", { unlocked: true });
    await screen.findAllByTestId("session-row");
    expect(calls("list_sessions")[0]).toMatchObject({ query: { billing_status: "pending", payment_status: null, date_to: "2026-03-10T23:59:59.999Z" } });
    expect(screen.queryByTestId("sessions-add")).toBeNull();
    expect((within(screen.getByTestId("session-filters")).getAllByRole("combobox")[3] as HTMLSelectElement).disabled).toBe(true);
  });
});

describe("bulk bar", () => {
  const rows = [
    row(1),
    row(2, { date_start: "2026-03-02T10h00", billing_status: "invoiced", invoice_number: "F-2", tariff_id: 4 }),
    row(3, { date_start: "2026-03-03T10h00" }),
  ];
  const ticked = async (...ids: number[]) => {
    const all = await screen.findAllByTestId("session-row");
    for (const id of ids) await user().click(within(all[id - 1]).getByRole("checkbox"));
  };
  // The page's box in the table's header: the bar then offers every filtered session.
  const tickPage = async () => user().click(screen.getAllByRole("checkbox", { name: "Sélectionner cette page" })[0]);
  const noBar = () => expect(screen.queryByTestId("session-bulk-bar")).toBeNull();

  it("shows the bar only while something is selected, and not once the selection is cleared", async () => {
    install({ list_sessions: () => ({ items: rows, total: 3, page: 1, page_size: 10 }) });
    renderApp("/sessions", { unlocked: true });
    await screen.findAllByTestId("session-row");
    noBar();
    await ticked(2);
    expect(screen.getByTestId("session-bulk-bar").textContent).toContain("Sélection : 1");
    await ticked(2);
    noBar();
    await tickPage();
    const bar = screen.getByTestId("session-bulk-bar");
    expect(bar.textContent).toContain("Sélection : 3");
    await user().click(within(bar).getByRole("button", { name: "Sélectionner les 3 séances filtrées" }));
    // Every filtered session unticked is still the filtered choice, until it is cleared.
    await tickPage();
    expect(screen.getByTestId("session-bulk-bar").textContent).toContain("Portée filtrée : 0");
    await user().click(within(screen.getByTestId("session-bulk-bar")).getByRole("button", { name: "Effacer la sélection" }));
    noBar();
  });

  it("changes the status of the ticked sessions, a billed one keeping its stored tariff", async () => {
    install({ list_sessions: () => ({ items: rows, total: 3, page: 1, page_size: 10 }) });
    renderApp("/sessions", { unlocked: true });
    await ticked(1, 2);
    const bar = screen.getByTestId("session-bulk-bar");
    expect(bar.textContent).toContain("Sélection : 2");
    await user().selectOptions(within(bar).getByLabelText("Statut"), "no_show");
    await waitFor(() => expect(calls("update_session")).toHaveLength(2));
    const sent = calls("update_session").map((a) => (a?.input as { id: number; status: string; tariff_id: number | null }));
    expect(sent.map(({ id, status, tariff_id }) => [id, status, tariff_id])).toEqual([[1, "no_show", 1], [2, "no_show", 4]]);
    await waitFor(noBar);
  });

  it("resets billing of every filtered session but the unticked one, after a confirmation, and reports the skipped ones", async () => {
    install({
      list_sessions: () => ({ items: rows, total: 3, page: 1, page_size: 10 }),
      list_session_ids: () => [1, 2, 3],
      reset_sessions_billing: () => ({ updated: 1, skipped: 1 }),
    });
    renderApp("/sessions", { unlocked: true });
    await screen.findAllByTestId("session-row");
    await tickPage();
    const bar = screen.getByTestId("session-bulk-bar");
    await user().click(within(bar).getByRole("button", { name: "Sélectionner les 3 séances filtrées" }));
    await ticked(3);
    expect(bar.textContent).toContain("Portée filtrée : 2");
    await user().click(within(bar).getByRole("button", { name: "Réinitialiser la facturation" }));
    const confirm = await dialog();
    expect(confirm.textContent).toContain("2 séances sélectionnées.");
    await user().click(within(confirm).getByRole("button", { name: "Réinitialiser la facturation" }));
    await waitFor(() => expect(calls("reset_sessions_billing")).toEqual([{ sessionIds: [1, 2] }]));
    // The ids come from one read with the list's filters and order, not from its pages.
    expect(calls("list_session_ids")).toEqual([{ query: expect.objectContaining({ page: null, page_size: null, sort_by: "date", sort_order: "desc" }) }]);
    expect(await screen.findByText("1 réinitialisée, 1 ignorée (factures émises).")).toBeTruthy();
  });

  it("offers no deposit in a build without online services: both entries disabled, the reason given", async () => {
    install({
      list_sessions: () => ({
        items: [row(1, { billing_status: "invoiced", invoice_number: "F-1", invoice_file_path: "invoices/f1.pdf", billed_amount_minor: 5000 })],
        total: 1, page: 1, page_size: 10,
      }),
      get_account_session: () => ({ online: false, signedIn: false }),
    });
    renderApp("/sessions", { unlocked: true });
    const [first] = await screen.findAllByTestId("session-row");
    await user().click(within(first).getByRole("button", { name: "Plus d'actions" }));
    const item = within(await screen.findByRole("menu")).getByRole("menuitem", { name: /Déposer sur l'espace patient/ });
    expect(item.getAttribute("aria-disabled")).toBe("true");
    expect(item.textContent).toContain("Aucun compte en ligne n'est configuré dans cette version.");
    await user().keyboard("{Escape}");
    await tickPage();
    const deposit = within(screen.getByTestId("session-bulk-bar")).getByTestId("sessions-bulk-deposit") as HTMLButtonElement;
    expect(deposit.disabled).toBe(true);
    expect(deposit.title).toBe("Aucun compte en ligne n'est configuré dans cette version.");
    expect(calls("preview_portal_deposit")).toEqual([]);
  });

  it("deposits the ticked sessions in bulk; a filtered scope that resolves to no id does nothing", async () => {
    install({
      list_sessions: () => ({ items: rows, total: 3, page: 1, page_size: 10 }),
      list_session_ids: () => [],
      preview_portal_deposit: () => ({ deposit_count: 1, spaces_to_create: 0, patients: [] }),
      upload_portal_invoices_bulk: () => ({ deposited: 1, skipped: 1, failed: 0 }),
      get_account_session: () => ({ online: true, signedIn: true }),
    });
    renderApp("/sessions", { unlocked: true });
    await screen.findAllByTestId("session-row");
    const bar = () => screen.getByTestId("session-bulk-bar");
    const deposit = () => within(bar()).getByTestId("sessions-bulk-deposit") as HTMLButtonElement;
    await tickPage();
    await user().click(within(bar()).getByRole("button", { name: "Sélectionner les 3 séances filtrées" }));
    expect(deposit().textContent).toBe("Déposer sur l'espace patient");
    await user().click(deposit());
    await waitFor(() => expect(calls("list_session_ids")).toHaveLength(1));
    expect(calls("preview_portal_deposit")).toEqual([]);
    // Every filtered session unticked: nothing to deposit, and the button says so.
    await tickPage();
    expect(deposit().disabled).toBe(true);
    expect(deposit().title).toBe("Aucune facture à déposer.");
    await user().click(within(bar()).getByRole("button", { name: "Effacer la sélection" }));
    await ticked(1, 2);
    await user().click(deposit());
    await screen.findByTestId("portal-deposit-dialog");
    expect(calls("preview_portal_deposit")).toEqual([{ sessionIds: [1, 2] }]);
    await user().click(within(screen.getByRole("dialog")).getByRole("button", { name: "Déposer" }));
    await waitFor(() => expect(calls("upload_portal_invoices_bulk")).toEqual([{ sessionIds: [1, 2] }]));
    expect(await screen.findByText("1 déposée, 1 sans facture ignorée, 0 échec")).toBeTruthy();
  });
});

const PROFILE: SessionProfile = {
  id: 5, patient_id: 7, patient_display_name: "Camille Durand", date_start: "2026-03-10T13h30", duration_min: 45, modality: "in_person",
  motive: "follow_up", status: "to_do", payment_status: "unpaid", billing_status: "pending", email_status: null, email_sent_at: null,
  email_recipient: null, invoice_number: null, invoice_file_path: null, tariff_id: 2, tariff_label: "Séance", tariff_amount: 60,
  billed_amount: null, tariff_amount_minor: 6000, billed_amount_minor: null, currency: "EUR", created_at: "2026-03-01T09:00:00+00:00",
  updated_at: "2026-03-01T09:00:00+00:00", payment_method: null,
};

describe("session detail page", () => {
  it("shows the load error for an id that is not a number, without calling a command", async () => {
    renderApp("/sessions/abc", { unlocked: true });
    expect(await screen.findByText("Impossible de charger cette séance.")).toBeTruthy();
    expect(calls("get_session_profile")).toEqual([]);
  });

  it("keeps a billed session's stored tariff, even an inactive one, and locks its fields and deletion", async () => {
    const billed = { ...PROFILE, status: "completed", date_start: "2026-03-01T10h00", billing_status: "invoiced", invoice_number: "F-7", tariff_id: 4, tariff_label: "Ancien", billed_amount_minor: 5500 };
    install({ get_session_profile: () => billed });
    renderApp("/sessions/5", { unlocked: true });
    const fields = await screen.findByTestId("session-fields");
    expect(fields.textContent).toContain("Une fois transmise (e-mail ou espace patient), la facture ne peut plus être réinitialisée");
    const tariffSelect = within(fields).getByLabelText("Tarif appliqué") as HTMLSelectElement;
    expect(tariffSelect.value).toBe("4");
    expect(tariffSelect.disabled).toBe(true);
    expect((within(fields).getByLabelText("Montant") as HTMLInputElement).value).toMatch(/55,00\s€/);
    expect((within(fields).getByRole("button", { name: "Supprimer la séance" }) as HTMLButtonElement).disabled).toBe(true);
    expect(calls("update_session")).toEqual([]);
  });

  it.each([
    ["EUR", false],
    ["CHF", true],
  ])("offers the portal deposit of an invoiced session in %s (disabled: %s)", async (currency, disabled) => {
    const billed = { ...PROFILE, status: "completed", date_start: "2026-03-01T10h00", billing_status: "invoiced", invoice_number: "F-7", invoice_file_path: "invoices/f7.pdf", currency };
    install({ get_session_profile: () => billed, preview_portal_deposit: () => ({ deposit_count: 1, spaces_to_create: 0, patients: [] }) });
    renderApp("/sessions/5", { unlocked: true });
    const action = (await screen.findByRole("button", { name: "Déposer sur l'espace patient" })) as HTMLButtonElement;
    expect(action.disabled).toBe(disabled);
    expect(screen.queryAllByText("Dépôt sur le portail disponible uniquement en euros pour l'instant.").length > 0).toBe(disabled);
    if (!disabled) {
      await user().click(action);
      await screen.findByTestId("portal-deposit-dialog");
      expect(calls("preview_portal_deposit")).toEqual([{ sessionIds: [5] }]);
    }
  });

  // The page offers what the session's invoice allows: to bill a session held that has none, to
  // open one that exists, to generate again only one never transmitted.
  it.each<[string, Partial<SessionProfile>, string[], string[]]>([
    ["never invoiced, held", { status: "completed", date_start: "2026-03-01T10h00" }, ["Facturer"], ["Ouvrir la facture", "Régénérer la facture"]],
    ["never invoiced, still ahead", { status: "to_do", date_start: "2026-04-01T10h00" }, [], ["Facturer", "Ouvrir la facture", "Régénérer la facture"]],
    ["never invoiced, cancelled at 0 €", { status: "cancelled", date_start: "2026-03-01T10h00", tariff_amount_minor: 0 }, [], ["Facturer", "Ouvrir la facture", "Régénérer la facture"]],
    ["invoiced, never sent", { status: "completed", date_start: "2026-03-01T10h00", billing_status: "invoiced", invoice_number: "F-7", invoice_file_path: "invoices/f7.pdf" }, ["Ouvrir la facture", "Régénérer la facture"], ["Facturer"]],
    ["sent", { status: "completed", date_start: "2026-03-01T10h00", billing_status: "paid", email_status: "sent", invoice_number: "F-7", invoice_file_path: "invoices/f7.pdf" }, ["Ouvrir la facture"], ["Régénérer la facture", "Facturer"]],
    ["caught in a send that never ended", { status: "completed", date_start: "2026-03-01T10h00", billing_status: "invoiced", email_status: "failed", email_attempt_started_at: "2026-03-02T09:00:00Z", invoice_number: "F-7", invoice_file_path: "invoices/f7.pdf" }, ["Ouvrir la facture"], ["Régénérer la facture", "Facturer"]],
  ])("offers on a session %s only what its invoice allows", async (name, over, present, absent) => {
    install({ get_session_profile: () => ({ ...PROFILE, ...over }) });
    renderApp("/sessions/5", { unlocked: true });
    await screen.findByTestId("session-fields");
    for (const label of present) expect(screen.getByRole("button", { name: label })).toBeTruthy();
    for (const label of absent) expect(screen.queryByRole("button", { name: label })).toBeNull();
    expect(screen.queryAllByText("Envoi incertain : vérifiez avant de renvoyer").length > 0).toBe(name === "caught in a send that never ended");
  });

  it("judges 'ended' by the form's duration, so a shortened session that is over saves as completed", async () => {
    // Started 13:30, stored 45 minutes: running at 14:07. Shortened to 30 it ended at 14:00.
    install({ get_session_profile: () => PROFILE });
    renderApp("/sessions/5", { unlocked: true });
    const fields = await screen.findByTestId("session-fields");
    const status = within(fields).getByLabelText("Statut") as HTMLSelectElement;
    expect(status.value).toBe("to_do");
    const duration = within(fields).getByLabelText(labelled("Durée (min)"));
    await user().clear(duration);
    await user().type(duration, "30");
    await waitFor(() => expect(status.value).toBe("completed"));
    await user().click(within(fields).getByRole("button", { name: "Enregistrer" }));
    await waitFor(() => expect(calls("update_session")).toHaveLength(1));
    expect(calls("update_session")[0]).toEqual({
      input: {
        id: 5, patient_id: 7, date_start: "2026-03-10T13h30", duration_min: 30, modality: "in_person", motive: "follow_up",
        status: "completed", payment_status: "unpaid", tariff_id: 2, payment_method: null,
      },
    });
  });

  it("shows an overlap refusal as the overlap sentence", async () => {
    install({ get_session_profile: () => PROFILE, update_session: refusal("[date_start] sessions.form.validation.overlap") });
    renderApp("/sessions/5", { unlocked: true });
    const fields = await screen.findByTestId("session-fields");
    await user().click(within(fields).getByRole("button", { name: "Enregistrer" }));
    expect(await screen.findByText("Ce créneau chevauche une autre séance. Réduisez la durée ou choisissez un autre horaire.")).toBeTruthy();
  });

  it("deletes after the named confirmation and returns to the list as it was", async () => {
    install({ get_session_profile: () => PROFILE, delete_session: () => null });
    const view = renderApp("/sessions/5?sortBy=patient&page=2&status=to_do", { unlocked: true });
    const fields = await screen.findByTestId("session-fields");
    await waitFor(() => expect(calls("get_patient")).toEqual([{ id: 7 }]));
    await waitFor(() => expect(screen.getByTestId("session-patient-summary").textContent).toContain("cam@example.test"));
    await user().click(within(fields).getByRole("button", { name: "Supprimer la séance" }));
    const confirm = await dialog();
    expect(confirm.textContent).toContain("avec Camille Durand");
    await user().click(within(confirm).getByRole("button", { name: "Supprimer" }));
    await waitFor(() => expect(calls("delete_session")).toEqual([{ id: 5 }]));
    await waitFor(() => expect(view.router.state.location.pathname).toBe("/sessions"));
    expect(view.router.state.location.search).toMatchObject({ sortBy: "patient", page: 2, status: "to_do" });
  });
});
