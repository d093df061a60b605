import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AppProviders } from "../../components/AppProviders";
import { createQueryClient } from "../../ipc/queryClient";
import { installBridge, removeBridge, type Handler, type MockBridge } from "../../test/bridge";
import { useBillingFlow, type BillingRequest, type BillingRow } from "./BillingFlow";
import { renderItem } from "./fixtures";
import { DEFAULT_INVOICE_SETTINGS } from "./useInvoiceSettings";

// Session 13's texts hold a character that no font prints.
vi.mock("./drawer", () => ({
  drawInvoice: async (item: { session_id: number; invoice_number: string }) => {
    if (item.session_id !== 13) return `pdf-${item.session_id}`;
    const { InvoiceDrawingError } = await import("./drawingProblems");
    throw new InvoiceDrawingError("missing_glyphs", { number: item.invoice_number, characters: "« ሀ » (U+1200)" }, "no glyph");
  },
}));
// pdf.js needs a real canvas: here the preview only says what it was given.
vi.mock("./pdfPreview", () => ({
  renderPdfInto: async (node: HTMLElement, base64: string) => {
    node.dataset.drawn = base64;
    return 1;
  },
}));

let bridge: MockBridge;
const calls = (name: string) => bridge.calls.filter(([c]) => c === name).map(([, a]) => a);
afterEach(() => removeBridge());

const row = (id: number, over: Partial<BillingRow> = {}): BillingRow => ({
  session_id: id, patient_display_name: `Patient ${id}`, date_start: "2026-03-05T10h00", tariff_label: "Séance",
  tariff_amount_minor: 6000, currency: "EUR", payment_status: "unpaid", patient_email: "p@example.org", status: "completed", ...over,
});

function Harness({ request, onDone }: { request: BillingRequest; onDone?: () => void }) {
  const flow = useBillingFlow({ onDone });
  return (
    <>
      <button type="button" onClick={() => flow.start(request)}>
        start
      </button>
      {flow.element}
    </>
  );
}

async function open(request: BillingRequest, settings: Partial<typeof DEFAULT_INVOICE_SETTINGS>, handlers: Record<string, Handler> = {}, onDone?: () => void) {
  bridge = installBridge({ get_invoice_settings: () => ({ ...DEFAULT_INVOICE_SETTINGS, ...settings }), ...handlers });
  render(
    <AppProviders queryClient={createQueryClient()}>
      <Harness request={request} onDone={onDone} />
    </AppProviders>,
  );
  await waitFor(() => expect(calls("get_invoice_settings")).toHaveLength(1));
  await userEvent.click(screen.getByRole("button", { name: "start" }));
  return screen.findByTestId("billing-prompt");
}

// A drawn run where saving the given session fails (a drift refused by the backend).
const drawnHandlers = (failing: number | null): Record<string, Handler> => ({
  prepare_invoice_data: (args) => (args?.sessionIds as number[]).map((id) => renderItem({ session_id: id, invoice_number: `F-${id}`, output_dir: `/h/invoices/2026/0${id}` })),
  save_invoice_pdf: (args) => {
    if (args?.sessionId === failing) throw { ValidationError: "[invoice_number] sequence drift: rendered F-2 but allocated F-3" };
    return `/h/invoices/2026/0${args?.sessionId}/fact.pdf`;
  },
});

describe("billing flow", () => {
  it("leaves out the sessions without a tariff and marks as paid only the sessions the run issued", async () => {
    const done = vi.fn();
    const prompt = await open({ rows: [row(1), row(2), row(3), row(4, { tariff_label: null }), row(5, { patient_email: "" })], scope: "Tout", excludedCount: 2 }, { open_invoice_after_generate: false }, drawnHandlers(2), done);
    expect(prompt.textContent).toContain("Séances à facturer (4)");
    expect(prompt.textContent).toContain("Sans tarif — exclues (1)");
    expect(prompt.textContent).toContain("Sans e-mail patient (1)");
    expect(prompt.textContent).toContain("Portée : Tout");
    expect(prompt.textContent).toContain("Séances exclues : 2");
    expect(screen.getByRole("heading", { name: "Confirmer la génération de facture" })).toBeTruthy();
    await userEvent.click(within(prompt).getByRole("checkbox"));
    await userEvent.click(screen.getByTestId("billing-confirm"));
    const recap = await screen.findByTestId("billing-recap");
    expect(calls("save_invoice_pdf").map((a) => a?.sessionId)).toEqual([1, 2, 3, 5]);
    expect(calls("update_sessions_payment_status")).toEqual([{ sessionIds: [1, 3, 5], paymentStatus: "paid" }]);
    expect(recap.textContent).toContain("3 factures générées.");
    expect(recap.textContent).toContain("Certaines factures n'ont pas pu être générées et ont été ignorées.");
    expect(done).toHaveBeenCalledTimes(1);

    // Folder: the common one of the saved files; the preview of the first session draws it inline.
    await userEvent.click(within(recap).getByRole("button", { name: "Ouvrir le dossier" }));
    expect(calls("open_file_path")).toEqual([{ filePath: "/h/invoices/2026" }]);
    await userEvent.click(within(recap).getByRole("button", { name: "Aperçu de la 1re facture" }));
    const frame = await screen.findByTestId("billing-recap-frame");
    await waitFor(() => expect(frame.dataset.drawn).toBe("pdf-1"));
    expect(calls("prepare_invoice_data").at(-1)).toEqual({ sessionIds: [1], mode: "preview" });
  });

  it("says in the recap which invoice could not be drawn and why", async () => {
    await open({ rows: [row(12), row(13)] }, { open_invoice_after_generate: false }, drawnHandlers(null));
    await userEvent.click(screen.getByTestId("billing-confirm"));
    const recap = await screen.findByTestId("billing-recap");
    expect(calls("save_invoice_pdf").map((a) => a?.sessionId)).toEqual([12]);
    expect(recap.textContent).toContain("1 facture générée.");
    expect(recap.textContent).toContain("Certaines factures n'ont pas pu être générées et ont été ignorées.");
    expect(recap.textContent).toContain("Facture F-13 : aucune police installée ne dessine « ሀ » (U+1200).");
  });

  it("cannot confirm when no session has a tariff", async () => {
    const prompt = await open({ rows: [row(1, { tariff_label: "" })] }, {});
    expect(prompt.textContent).toContain("Aucune séance ne peut être facturée : toutes n'ont pas de tarif.");
    expect((screen.getByTestId("billing-confirm") as HTMLButtonElement).disabled).toBe(true);
    // With the opening after generation on, the prompt speaks of the missing invoice, under the
    // title of a billing dialog all the same.
    expect(screen.getByRole("heading", { name: "Confirmer la génération de facture" })).toBeTruthy();
    expect(screen.queryByRole("heading", { name: "Aucune facture disponible" })).toBeNull();
    expect(prompt.textContent).toContain("Une fois la facture générée, vous ne pourrez plus modifier la séance.");
  });

  // Opening after generation is on in every case; only a session without any invoice is "missing".
  it.each([
    ["not yet billed", {}, true],
    ["invoiced", { billing_status: "invoiced", invoice_number: "F-1", invoice_file_path: "/h/1.pdf" }, false],
    ["sent by e-mail", { billing_status: "paid", invoice_number: "F-1", invoice_file_path: "/h/1.pdf" }, false],
    ["numbered, status unknown", { billing_status: null, invoice_number: "F-1" }, false],
  ])("titles the prompt of a session %s", async (_name, fields, missing) => {
    const prompt = await open({ rows: [row(1, fields as Partial<BillingRow>)] }, { open_invoice_after_generate: true });
    expect(screen.getByRole("heading", { name: "Confirmer la génération de facture" })).toBeTruthy();
    const dialog = screen.getByRole("dialog").textContent ?? "";
    expect(dialog.includes("La facture F-1 de cette séance sera générée à nouveau, sous le même numéro.")).toBe(!missing);
    expect(prompt.textContent?.includes("Une fois la facture générée, vous ne pourrez plus modifier la séance.")).toBe(missing);
    expect(within(screen.getByRole("dialog")).queryByText("Cette séance n’a pas encore de facture. Voulez-vous la générer maintenant ?") !== null).toBe(missing);
  });

  it("on the template road calls generate_invoices once, marks the sessions it issued, and opens the first file from the recap", async () => {
    const handlers: Record<string, Handler> = {
      generate_invoices: () => ({ generated_count: 1, output_files: ["/h/invoices/2026/03/fact_F-7.pdf"], output_dir: "/h/invoices/2026/03", warnings: ["invoice_render_failed"], missing_fields: [], invoice_numbers: ["F-7"] }),
      get_session: (args) => ({ id: args?.id, invoice_number: args?.id === 7 ? "F-7" : null }),
    };
    await open({ rows: [row(7), row(8)] }, { use_libreoffice: true }, handlers);
    expect(screen.getByTestId("billing-prompt").textContent).toContain("LibreOffice requis");
    await userEvent.click(within(screen.getByTestId("billing-prompt")).getByRole("checkbox"));
    await userEvent.click(screen.getByTestId("billing-confirm"));
    const recap = await screen.findByTestId("billing-recap");
    expect(calls("generate_invoices")).toEqual([{ sessionIds: [7, 8], mode: "final" }]);
    expect(calls("update_sessions_payment_status")).toEqual([{ sessionIds: [7], paymentStatus: "paid" }]);
    expect(calls("prepare_invoice_data")).toEqual([]);
    await userEvent.click(within(recap).getByRole("button", { name: "Aperçu de la 1re facture" }));
    await waitFor(() => expect(calls("open_file_path")).toEqual([{ filePath: "/h/invoices/2026/03/fact_F-7.pdf" }]));
    expect(await screen.findByText("Aperçu indisponible — la facture a été ouverte dans votre lecteur PDF.")).toBeTruthy();
  });

  // The setting opens what a drawn run produced, whichever screen billed; a desktop with no
  // application for the file or no file manager for the folder is said so, each in its words.
  it.each([
    ["one file opens itself", [1], "/h/invoices/2026/01/fact.pdf", "La facture est enregistrée, mais aucune application de ce bureau n’a pu l’ouvrir."],
    ["several files open their folder", [1, 2], "/h/invoices/2026", "Impossible d’ouvrir le dossier des factures : aucun gestionnaire de fichiers de ce bureau n’a pu l’ouvrir."],
  ])("opens after generation: %s, and says when the desktop cannot", async (_name, ids, target, failure) => {
    await open({ rows: ids.map((id) => row(id)) }, {}, {
      ...drawnHandlers(null),
      prepare_invoice_data: (args) => (args?.sessionIds as number[]).map((id) => renderItem({ session_id: id, invoice_number: `F-${id}`, output_dir: "" })),
      open_file_path: () => {
        throw { Io: "[open_invoice_file_url] No application is registered as handling this file" };
      },
    });
    await userEvent.click(screen.getByTestId("billing-confirm"));
    const recap = await screen.findByTestId("billing-recap");
    await waitFor(() => expect(calls("open_file_path")).toEqual([{ filePath: target }]));
    expect(await screen.findByText(failure)).toBeTruthy();
    expect(screen.queryByText("Impossible d’ouvrir la facture.")).toBeNull();
    await userEvent.click(within(recap).getByRole("button", { name: "Ouvrir le dossier" }));
    await waitFor(() => expect(calls("open_file_path")).toHaveLength(2));
    await waitFor(() =>
      expect(screen.getAllByText("Impossible d’ouvrir le dossier des factures : aucun gestionnaire de fichiers de ce bureau n’a pu l’ouvrir.").length).toBeGreaterThan(0),
    );
  });

  it("goes back to the prompt's first step when the run fails as a whole", async () => {
    await open({ rows: [row(1)] }, {}, { prepare_invoice_data: () => { throw { NotFound: "session not found: 1" }; } });
    await userEvent.click(screen.getByTestId("billing-confirm"));
    expect(await screen.findByText("Échec de la génération de facture.")).toBeTruthy();
    await waitFor(() => expect(screen.queryByTestId("billing-prompt")).toBeNull());
    expect(calls("save_invoice_pdf")).toEqual([]);
  });
});

// The prompt's question counts the sessions the run will bill, not those chosen: the ones left out
// are listed apart under their own titles.
describe("billing prompt's count", () => {
  it.each<[string, BillingRow[], string]>([
    ["both billed", [row(1), row(2)], "Générer les factures pour 2 séances sélectionnées ?"],
    ["one of two without a tariff", [row(1), row(2, { tariff_label: null })], "Générer la facture pour 1 séance sélectionnée ?"],
    ["one of two still ahead", [row(1, { date_start: "2999-01-06T10h00", status: "to_do" }), row(2)], "Générer la facture pour 1 séance sélectionnée ?"],
    ["one of two at 0 €", [row(1), row(2, { tariff_amount_minor: 0 })], "Générer la facture pour 1 séance sélectionnée ?"],
    ["one of three already sent", [row(1), row(2, { invoice_number: "F-2", billing_status: "paid", email_status: "sent" }), row(3)], "Générer les factures pour 2 séances sélectionnées ?"],
    ["one of three never marked held, still billed", [row(1), row(2, { status: "to_do" }), row(3, { tariff_label: "" })], "Générer les factures pour 2 séances sélectionnées ?"],
  ])("%s", async (_name, rows, question) => {
    await open({ rows }, { open_invoice_after_generate: false });
    expect(within(screen.getByRole("dialog")).getByText(question)).toBeTruthy();
  });
});

describe("billing prompt and the billability rule", () => {
  it("never runs a session still ahead: listed as left out, nothing to confirm, nothing prepared", async () => {
    const prompt = await open({ rows: [row(1, { date_start: "2999-01-06T10h00", status: "to_do" })] }, { use_libreoffice: false });
    expect(within(prompt).getByText("Séances à venir — exclues (1)")).toBeTruthy();
    expect(within(prompt).getByText("Aucune des séances choisies ne peut être facturée.")).toBeTruthy();
    expect((screen.getByTestId("billing-confirm") as HTMLButtonElement).disabled).toBe(true);
    await userEvent.click(screen.getByTestId("billing-confirm"));
    expect(calls("prepare_invoice_data")).toEqual([]);
    expect(calls("generate_invoices")).toEqual([]);
  });

  it("names a past session never marked held, then bills it with the held one, and no upcoming one", async () => {
    const rows = [row(1, { status: "completed" }), row(2, { status: "to_do" }), row(3, { date_start: "2999-01-06T10h00", status: "to_do" })];
    const prompt = await open({ rows }, { use_libreoffice: true }, { generate_invoices: () => ({ generated_count: 2, output_files: ["/a.pdf", "/b.pdf"], output_dir: "/", warnings: [], missing_fields: [], invoice_numbers: ["F-1", "F-2"] }) });
    const named = prompt.querySelector("#billing-not-marked-held") as HTMLElement;
    expect(named.textContent).toContain("Jamais marquées réalisées (1)");
    expect(named.textContent).toContain("Patient 2");
    expect(named.textContent).not.toContain("Patient 1");
    await userEvent.click(screen.getByTestId("billing-confirm"));
    await screen.findByTestId("billing-recap");
    expect(calls("generate_invoices")).toEqual([expect.objectContaining({ sessionIds: [1, 2] })]);
  });

  it("asks about a past session whose row carries no status before billing it", async () => {
    const prompt = await open({ rows: [row(1), row(2, { status: undefined })] }, { use_libreoffice: true }, { generate_invoices: () => ({ generated_count: 2, output_files: ["/a.pdf", "/b.pdf"], output_dir: "/", warnings: [], missing_fields: [], invoice_numbers: ["F-1", "F-2"] }) });
    const named = prompt.querySelector("#billing-not-marked-held") as HTMLElement;
    expect(named.textContent).toContain("Jamais marquées réalisées (1)");
    expect(named.textContent).toContain("Patient 2");
    expect(named.textContent).not.toContain("Patient 1");
    await userEvent.click(screen.getByTestId("billing-confirm"));
    await screen.findByTestId("billing-recap");
    expect(calls("generate_invoices")).toEqual([expect.objectContaining({ sessionIds: [1, 2] })]);
  });

  it("says the backend's own refusal when a run is refused", async () => {
    await open({ rows: [row(1)] }, { use_libreoffice: true }, { generate_invoices: () => { throw { ValidationError: "La séance du 06/01/2027 n'a pas encore eu lieu : une facture ne peut être émise qu'après la séance." }; } });
    await userEvent.click(screen.getByTestId("billing-confirm"));
    expect(await screen.findByText("La séance du 06/01/2027 n'a pas encore eu lieu : une facture ne peut être émise qu'après la séance.")).toBeTruthy();
  });
});
