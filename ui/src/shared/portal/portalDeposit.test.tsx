import { QueryClient } from "@tanstack/react-query";
import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { AppProviders } from "../../components/AppProviders";
import { i18n } from "../../i18n";
import type { PortalDepositPlan } from "../../ipc/records";
import { installBridge, removeBridge, type Handler, type MockBridge } from "../../test/bridge";
import { depositRequestFor, isEuro } from "./deposit";
import { usePortalDeposit } from "./usePortalDeposit";

let bridge: MockBridge;
const calls = (name: string) => bridge.calls.filter(([c]) => c === name).map(([, a]) => a);
const plan = (deposits: number, spaces: number, names: string[] = []): PortalDepositPlan => ({
  deposit_count: deposits,
  spaces_to_create: spaces,
  patients: names.map((name, i) => ({ patient_id: i + 1, patient_name: name, invoice_count: 1, will_create_space: i > 0 || spaces > 0 })),
});
const SESSION = {
  session_id: 12, patient_id: 4, invoice_file_path: "invoices/2026/03/f.pdf", invoice_number: "FA-1",
  billed_amount_minor: null, tariff_amount_minor: 6000, currency: "", date_start: "2026-03-04T09h00",
};

function Harness({ bulk }: { bulk?: number[] }) {
  const portal = usePortalDeposit();
  return (
    <>
      <button onClick={() => void (bulk ? portal.requestBulkDeposit(bulk) : portal.requestDeposit(depositRequestFor(SESSION)))}>go</button>
      {portal.element}
    </>
  );
}

async function start(handlers: Record<string, Handler>, bulk?: number[]) {
  bridge = installBridge(handlers);
  render(
    <AppProviders queryClient={new QueryClient()}>
      <Harness bulk={bulk} />
    </AppProviders>,
  );
  await userEvent.click(screen.getByRole("button", { name: "go" }));
}
const confirmButton = (name: string) => within(screen.getByRole("dialog")).getByRole("button", { name });

beforeEach(() => void i18n.changeLanguage("fr"));
afterEach(() => {
  removeBridge();
  void i18n.changeLanguage("fr");
});

describe("deposit request", () => {
  it("is built from the session; no currency counts as euros", () => {
    expect(depositRequestFor(SESSION)).toEqual({
      patientId: 4, pdfPath: "invoices/2026/03/f.pdf", invoiceRef: "FA-1", amountMinor: 6000, currency: "EUR", sessionDate: "2026-03-04", sessionId: 12,
    });
    expect(depositRequestFor({ ...SESSION, invoice_file_path: null, invoice_number: null, tariff_amount_minor: null, date_start: "2026-03-04" })).toMatchObject({
      pdfPath: "", invoiceRef: "", amountMinor: 0, sessionDate: "2026-03-04",
    });
    expect([isEuro("EUR"), isEuro(""), isEuro(null), isEuro("CHF")]).toEqual([true, true, true, false]);
  });
});

describe("deposit controller", () => {
  it("previews a single deposit, deposits only on confirmation and closes", async () => {
    await start({ preview_portal_deposit: () => plan(1, 1, ["Zoé Arnaud"]), upload_portal_invoice: () => null });
    const dialog = await screen.findByTestId("portal-deposit-dialog");
    expect(calls("preview_portal_deposit")).toEqual([{ sessionIds: [12] }]);
    expect(dialog.textContent).toContain("1 facture · 1 espace créé");
    expect(dialog.textContent).toContain("Un espace patient sera créé pour Zoé Arnaud : il recevra un e-mail pour l'activer.");
    expect(dialog.textContent).toContain("Une fois transmise (e-mail ou espace patient), la facture ne peut plus être réinitialisée");
    expect(calls("upload_portal_invoice")).toEqual([]);
    await userEvent.click(confirmButton("Déposer"));
    await screen.findByText("Facture envoyée à l'espace patient");
    expect(calls("upload_portal_invoice")).toEqual([
      { patientId: 4, pdfPath: "invoices/2026/03/f.pdf", invoiceRef: "FA-1", amountMinor: 6000, currency: "EUR", sessionDate: "2026-03-04" },
    ]);
    await waitFor(() => expect(screen.queryByTestId("portal-deposit-dialog")).toBeNull());
  });

  it("cancel closes without depositing", async () => {
    await start({ preview_portal_deposit: () => plan(1, 0, ["A"]) });
    await screen.findByTestId("portal-deposit-dialog");
    await userEvent.click(confirmButton("Annuler"));
    await waitFor(() => expect(screen.queryByTestId("portal-deposit-dialog")).toBeNull());
    expect(calls("upload_portal_invoice")).toEqual([]);
  });

  it("a failed preview shows the error and no dialog", async () => {
    await start({ preview_portal_deposit: () => { throw { Database: "x" }; } });
    await screen.findByText("Erreur lors de l'envoi au portail");
    expect(screen.queryByTestId("portal-deposit-dialog")).toBeNull();
  });

  it.each([
    [{ Unauthorized: "[deposit_one_invoice] unauthorized" }, "Session expirée. Veuillez vous reconnecter."],
    [{ Internal: "[deposit_one_invoice] http error: status 500 — x" }, "Erreur lors de l'envoi au portail"],
  ])("a failed confirmation keeps the dialog and its plan (%j)", async (refusal, text) => {
    await start({ preview_portal_deposit: () => plan(1, 0, ["A"]), upload_portal_invoice: () => { throw refusal; } });
    await screen.findByTestId("portal-deposit-dialog");
    await userEvent.click(confirmButton("Déposer"));
    await screen.findByText(text);
    expect(screen.getByTestId("portal-deposit-dialog").textContent).toContain("1 facture · aucun espace créé");
    expect((confirmButton("Déposer") as HTMLButtonElement).disabled).toBe(false);
  });

  it.each([
    [{ deposited: 3, skipped: 0, failed: 0 }, "en", "3 invoices deposited to the patient portal"],
    [{ deposited: 2, skipped: 1, failed: 0 }, "en", "2 deposited, 1 without an invoice skipped, 0 failed"],
    // French takes the singular for zero.
    [{ deposited: 0, skipped: 0, failed: 0 }, "fr", "0 facture déposée sur l'espace patient"],
    [{ deposited: 1, skipped: 0, failed: 2 }, "fr", "1 déposée, 0 sans facture ignorée, 2 échecs"],
  ])("a bulk run reports %j", async (result, language, text) => {
    await i18n.changeLanguage(language);
    await start({ preview_portal_deposit: () => plan(2, 2, ["A", "B"]), upload_portal_invoices_bulk: () => result }, [5, 6, 7]);
    const dialog = await screen.findByTestId("portal-deposit-dialog");
    expect(calls("preview_portal_deposit")).toEqual([{ sessionIds: [5, 6, 7] }]);
    expect(dialog.textContent).toContain(
      language === "en" ? "2 patient spaces will be created" : "2 espaces patient seront créés",
    );
    await userEvent.click(confirmButton(language === "en" ? "Deposit" : "Déposer"));
    await screen.findByText(text);
    expect(calls("upload_portal_invoices_bulk")).toEqual([{ sessionIds: [5, 6, 7] }]);
  });

  it("an empty preview still opens the dialog with zero counts", async () => {
    await i18n.changeLanguage("en");
    await start({ preview_portal_deposit: () => plan(0, 0) });
    const dialog = await screen.findByTestId("portal-deposit-dialog");
    expect(dialog.textContent).toContain("0 invoices · no space created");
    expect(within(dialog).queryByRole("alert")).toBeNull();
  });
});
