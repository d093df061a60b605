import { screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { renderApp } from "../../test/renderApp";
import { installBridge, removeBridge, type Handler, type MockBridge } from "../../test/bridge";
import { tourDoneKey } from "../../shared/tours";
import { initialForm } from "./settings/BillingSettingsTab";
import { DEFAULT_INVOICE_SETTINGS } from "../../shared/invoices/useInvoiceSettings";
import type { PractitionerProfile } from "../../ipc/records";

// The drawing is tested in Node; here the runs only need its Base64.
vi.mock("../../shared/invoices/drawer", () => ({ drawInvoice: async () => "JVBERi0xLjM=" }));

let bridge: MockBridge;
const calls = (name: string) => bridge.calls.filter(([c]) => c === name).map(([, a]) => a);
const NUMBERING = { format: "YEAR_SEQ", custom_template: null, padding: 4, current_period: "2026", current_next_number: 12 };
const PREVIEW_ITEM = { session_id: 0, invoice_number: "F-2026-0012", output_dir: "/tmp/tolvarek-0/invoice-preview/2026/03", base_filename: "fact_F-2026-0012_20260310", price_ht: "60.00" };

function install(overrides: Record<string, Handler> = {}) {
  bridge = installBridge({
    get_onboarding_status: () => true,
    get_invoice_settings: () => ({ ...DEFAULT_INVOICE_SETTINGS, invoice_prefix: "F", display_name: "Léa Fontaine", smtp_password_set: true }),
    update_invoice_settings: (args) => (args as { settings: unknown }).settings,
    get_invoice_numbering: () => NUMBERING,
    set_invoice_numbering: (args) => (args as { settings: unknown }).settings,
    detect_invoice_number_duplicates: () => [{ invoice_number: "F-2026-0003", count: 2 }],
    get_payment_methods: () => ["Espèces"],
    prepare_preview_invoice_data: () => PREVIEW_ITEM,
    save_invoice_pdf: () => "/tmp/tolvarek-0/invoice-preview/2026/03/fact_F-2026-0012_20260310.pdf",
    get_practitioner_identity: () => ({
      local: { adeli: null, siren: null, rpps: null, cabinet: { address_line1: null, address_line2: null, postcode: null, city: null } },
      account: { adeli: null, siren: null, rpps: null, cabinet: { address_line1: null, address_line2: null, postcode: null, city: null } },
      complete: false,
    }),
    preview_invoice: () => ({ generated_count: 1, output_files: ["/tmp/x.pdf"], output_dir: "/tmp", warnings: ["logo_path_unavailable", "logo_replace_failed"], missing_fields: [], invoice_numbers: ["F-2026-0012"] }),
    ...overrides,
  });
}

beforeEach(() => {
  for (const name of ["global", "sessions", "patient"] as const) window.localStorage.setItem(tourDoneKey(name), "1");
  install();
});
afterEach(() => {
  removeBridge();
  window.localStorage.clear();
});

const openTab = async () => {
  renderApp("/settings?tab=billing", { unlocked: true });
  return screen.findByTestId("billing-settings");
};
const input = (name: string) => document.querySelector(`input[name="${name}"]`) as HTMLInputElement;

describe("billing tab form", () => {
  const profile = (first: string, last: string): PractitionerProfile => ({
    practitioner_id: "p", first_name: first, last_name: last, email: "", rpps: null, siren: null, phone: null, city: null,
    cabinet: { id: null, label: null, address_line1: "12 rue des Lilas", address_line2: " ", postcode: "75011", city: "Paris", country: null },
  });
  it.each<[string, Partial<typeof DEFAULT_INVOICE_SETTINGS>, PractitionerProfile | null, string, string]>([
    ["an empty name takes the profile's", { display_name: "" }, profile(" Léa ", "Fontaine"), "none", "Léa Fontaine"],
    ["a name repeating the civility's title loses it", { civility: "mme", display_name: "Mme Léa Fontaine" }, profile("Léa", "Fontaine"), "mme", "Léa Fontaine"],
    ["another name stays, trimmed", { civility: "dr", display_name: "  Dr L. F.  " }, profile("Léa", "Fontaine"), "dr", "Dr L. F."],
    ["an unknown civility becomes none", { civility: "mlle", display_name: "X" }, null, "none", "X"],
  ])("%s", (_name, record, p, civility, name) => {
    const form = initialForm({ ...DEFAULT_INVOICE_SETTINGS, ...record }, p);
    expect([form.civility, form.display_name]).toEqual([civility, name]);
  });

});

describe("billing tab", () => {
  // The card belongs to the tariffs area; the settings frame hands it to the tab.
  it.each<[string, Record<string, Handler>, string | null]>([
    ["once the settings are read", {}, "billing-settings"],
    ["while the settings load", { get_invoice_settings: () => new Promise(() => {}) }, null],
  ])("ends with the payment methods card %s", async (_name, overrides, testId) => {
    install(overrides);
    renderApp("/settings?tab=billing", { unlocked: true });
    if (testId) await screen.findByTestId(testId);
    const card = await screen.findByTestId("payment-methods");
    expect(await within(card).findByText("Espèces")).toBeTruthy();
    const tab = card.parentElement!;
    expect(tab.classList.contains("tv-billing-settings")).toBe(true);
    expect(tab.getAttribute("data-testid")).toBe(testId);
    expect(tab.lastElementChild).toBe(card);
  });

  it("saves each card's own fields with that card's button, and nothing of the other cards", async () => {
    // The backend keeps what it was sent, as the settings file does.
    let stored: Record<string, unknown> = { ...DEFAULT_INVOICE_SETTINGS, invoice_prefix: "F", output_dir: "/data/factures" };
    install({
      get_invoice_settings: () => ({ ...stored, smtp_password_set: true }),
      update_invoice_settings: (args) => (stored = (args as { settings: Record<string, unknown> }).settings),
    });
    await openTab();
    expect(input("output_dir").value).toBe("/data/factures");
    await userEvent.click(screen.getByRole("button", { name: "Réinitialiser" }));
    expect(input("output_dir").value).toMatch(/invoices$/);
    await userEvent.clear(input("invoice_prefix"));
    await userEvent.type(input("invoice_prefix"), "FA");
    await userEvent.type(input("display_name"), "Léa Fontaine");
    await userEvent.click(screen.getByTestId("billing-save"));
    await waitFor(() => expect(calls("update_invoice_settings")).toHaveLength(1));
    const sent = (calls("update_invoice_settings")[0] as { settings: Record<string, unknown> }).settings;
    expect(sent).toMatchObject({ invoice_prefix: "F", display_name: "", output_dir: null, use_libreoffice: false });
    expect(Object.keys(sent)).toHaveLength(24);
    expect(sent).not.toHaveProperty("smtp_password_set");
    expect(await screen.findByText("Paramètres de facturation enregistrés.")).toBeTruthy();
    await userEvent.click(screen.getByTestId("billing-appearance-save"));
    await waitFor(() => expect(calls("update_invoice_settings")).toHaveLength(2));
    expect((calls("update_invoice_settings")[1] as { settings: Record<string, unknown> }).settings).toMatchObject({
      invoice_prefix: "F", display_name: "Léa Fontaine", output_dir: null,
    });
    // The prefix is typed in the numbering card, and its button saves it with the scheme.
    await userEvent.click(screen.getByTestId("invoice-numbering-save"));
    await waitFor(() => expect(calls("update_invoice_settings")).toHaveLength(3));
    expect((calls("update_invoice_settings")[2] as { settings: Record<string, unknown> }).settings).toMatchObject({ invoice_prefix: "FA", display_name: "Léa Fontaine" });
    expect(calls("set_invoice_numbering")).toEqual([{ settings: NUMBERING }]);
    expect(await screen.findByText("Numérotation enregistrée.")).toBeTruthy();
    // Without an account the practitioner card asks for the identity.
    expect(screen.getByText(/une facture française les exige/)).toBeTruthy();
  });

  it("previews on the drawn road: saves first, draws the sample, saves it as a preview and opens it", async () => {
    await openTab();
    await userEvent.click(screen.getByTestId("billing-preview"));
    await waitFor(() => expect(calls("open_file_path")).toHaveLength(1));
    const order = bridge.calls.map(([c]) => c).filter((c) => ["update_invoice_settings", "prepare_preview_invoice_data", "save_invoice_pdf", "open_file_path"].includes(c));
    expect(order).toEqual(["update_invoice_settings", "prepare_preview_invoice_data", "save_invoice_pdf", "open_file_path"]);
    expect(calls("save_invoice_pdf")[0]).toEqual({
      sessionId: 0, pdfBytes: "JVBERi0xLjM=", invoiceNumber: "F-2026-0012", outputDir: PREVIEW_ITEM.output_dir, baseFilename: PREVIEW_ITEM.base_filename, mode: "preview",
    });
    expect(calls("open_file_path")[0]).toEqual({ filePath: "/tmp/tolvarek-0/invoice-preview/2026/03/fact_F-2026-0012_20260310.pdf" });
    expect(await screen.findByText("Prévisualisation générée.")).toBeTruthy();
    expect(calls("preview_invoice")).toEqual([]);
  });

  it("previews on the LibreOffice road and lists each warning once", async () => {
    install({ get_invoice_settings: () => ({ ...DEFAULT_INVOICE_SETTINGS, use_libreoffice: true }) });
    await openTab();
    await userEvent.click(screen.getByTestId("billing-preview"));
    expect(await screen.findByText("Prévisualisation générée avec 2 avertissements.")).toBeTruthy();
    expect(screen.getByText("Le chemin du logo est invalide ou inaccessible : logo ignoré.")).toBeTruthy();
    expect(screen.getByText("Impossible d'insérer le logo dans le modèle : logo ignoré.")).toBeTruthy();
    expect(calls("prepare_preview_invoice_data")).toEqual([]);
  });

  it("shows a refused save's text and draws nothing", async () => {
    install({ update_invoice_settings: () => { throw "Validation error: valeur invalide pour smtp_port : doit être entre 1 et 65535, reçu 0"; } });
    await openTab();
    await userEvent.click(screen.getByTestId("billing-preview"));
    expect(await screen.findByText("Impossible de générer la prévisualisation. (Validation error: valeur invalide pour smtp_port : doit être entre 1 et 65535, reçu 0)")).toBeTruthy();
    expect(calls("prepare_preview_invoice_data")).toEqual([]);
  });
});

describe("numbering panel", () => {
  it("keeps a prefix typed with its own dash: the preview and the save agree", async () => {
    await openTab();
    await screen.findByTestId("invoice-numbering");
    await userEvent.clear(input("invoice_prefix"));
    await userEvent.type(input("invoice_prefix"), "F-");
    expect(screen.getByTestId("invoice-numbering-preview").textContent).toBe(`F-${new Date().getFullYear()}-0012`);
    await userEvent.click(screen.getByTestId("invoice-numbering-save"));
    expect(await screen.findByText("Numérotation enregistrée.")).toBeTruthy();
    expect((calls("update_invoice_settings")[0] as { settings: Record<string, unknown> }).settings).toMatchObject({ invoice_prefix: "F-" });
  });

  it("asks before leaving the tab with unsaved changes, and leaves freely once they are saved", async () => {
    await openTab();
    await screen.findByTestId("invoice-numbering");
    await userEvent.type(input("invoice_prefix"), "X");
    await userEvent.click(screen.getByRole("tab", { name: "Tarifs" }));
    const ask = await screen.findByRole("dialog");
    expect(ask.textContent).toContain("Modifications non enregistrées");
    await userEvent.click(within(ask).getByRole("button", { name: "Rester sur l'onglet" }));
    expect(screen.getByTestId("billing-settings")).toBeTruthy();
    expect(input("invoice_prefix").value).toBe("FX");
    await userEvent.click(screen.getByTestId("invoice-numbering-save"));
    expect(await screen.findByText("Numérotation enregistrée.")).toBeTruthy();
    await userEvent.click(screen.getByRole("tab", { name: "Tarifs" }));
    await waitFor(() => expect(screen.queryByTestId("billing-settings")).toBeNull());
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("discards the changes when the practitioner leaves anyway", async () => {
    await openTab();
    await screen.findByTestId("invoice-numbering");
    await userEvent.clear(input("numberingNext"));
    await userEvent.type(input("numberingNext"), "20");
    await userEvent.click(screen.getByRole("tab", { name: "Tarifs" }));
    await userEvent.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "Abandonner les modifications" }));
    await waitFor(() => expect(screen.queryByTestId("billing-settings")).toBeNull());
    expect(calls("set_invoice_numbering")).toEqual([]);
  });

  it("previews the typed prefix, warns of duplicates, and asks before lowering the next number", async () => {
    await openTab();
    const panel = await screen.findByTestId("invoice-numbering");
    expect(panel.textContent).toContain("F-2026-0003 (2)");
    const preview = () => screen.getByTestId("invoice-numbering-preview").textContent;
    expect(preview()).toBe(`F-${new Date().getFullYear()}-0012`);
    await userEvent.clear(input("invoice_prefix"));
    await userEvent.type(input("invoice_prefix"), "NH");
    expect(preview()).toBe(`NH-${new Date().getFullYear()}-0012`);

    await userEvent.clear(input("numberingNext"));
    await userEvent.type(input("numberingNext"), "5");
    await userEvent.click(screen.getByTestId("invoice-numbering-save"));
    const confirm = await screen.findByRole("dialog");
    expect(confirm.textContent).toContain("Abaisser le numéro de facture ?");
    await userEvent.click(within(confirm).getByRole("button", { name: "Annuler" }));
    expect(calls("set_invoice_numbering")).toEqual([]);
    await userEvent.click(screen.getByTestId("invoice-numbering-save"));
    await userEvent.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "Abaisser quand même" }));
    await waitFor(() => expect(calls("set_invoice_numbering")).toEqual([{ settings: { ...NUMBERING, current_next_number: 5 } }]));
    expect(await screen.findByText("Numérotation enregistrée.")).toBeTruthy();
  });

  it("refuses a custom template without {seq} and bad values before sending, and shows the backend's refusal", async () => {
    install({ set_invoice_numbering: () => { throw { ValidationError: "[current_next_number] next number 13 would reissue an already-issued invoice number (max issued sequence for this period is 13); it must be greater than 13" }; } });
    await openTab();
    await screen.findByTestId("invoice-numbering");
    await userEvent.selectOptions(document.querySelector('select[name="numberingFormat"]') as HTMLSelectElement, "CUSTOM");
    // "{{" types one brace.
    await userEvent.type(input("numberingTemplate"), "{{prefix} #{{year}");
    expect(input("numberingTemplate").value).toBe("{prefix}{year}");
    await userEvent.click(screen.getByTestId("invoice-numbering-save"));
    expect(await screen.findByText("Le gabarit doit contenir '{seq}'.")).toBeTruthy();
    await userEvent.selectOptions(document.querySelector('select[name="numberingFormat"]') as HTMLSelectElement, "SEQ");
    await userEvent.clear(input("numberingPadding"));
    await userEvent.type(input("numberingPadding"), "11");
    await userEvent.click(screen.getByTestId("invoice-numbering-save"));
    expect(await screen.findByText("Valeurs invalides (numéro ≥ 1, largeur 1–10).")).toBeTruthy();
    expect(calls("set_invoice_numbering")).toEqual([]);
    await userEvent.clear(input("numberingPadding"));
    await userEvent.type(input("numberingPadding"), "4");
    await userEvent.clear(input("numberingNext"));
    await userEvent.type(input("numberingNext"), "13");
    await userEvent.click(screen.getByTestId("invoice-numbering-save"));
    expect(await screen.findByText(/would reissue an already-issued invoice number/)).toBeTruthy();
  });
});
