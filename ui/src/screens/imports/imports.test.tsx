import { fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AppProviders } from "../../components/AppProviders";
import { createQueryClient } from "../../ipc/queryClient";
import type { DoctolibPatientConflict, TariffItem, TransactionScanOutput, TransactionScanRow } from "../../ipc/records";
import { installBridge, removeBridge, type Handler, type MockBridge } from "../../test/bridge";
import { DoctolibImportDialog } from "./DoctolibImportDialog";
import { TransactionImportDialog } from "./TransactionImportDialog";

let bridge: MockBridge;
afterEach(() => removeBridge());
const calls = (name: string) => bridge.calls.filter(([c]) => c === name).map(([, a]) => a);
const csvFile = (text: string, name = "export.csv") => new File([new Uint8Array([0xef, 0xbb, 0xbf]), text], name, { type: "text/csv" });
function choose(file: File) {
  fireEvent.change(screen.getByTestId("import-file-input"), { target: { files: [file] } });
}

const txRow = (row_num: number, extra: Partial<TransactionScanRow>): TransactionScanRow => ({
  row_num, date: "2024-03-05", patient_name: "Élodie Marchand", amount: 60, match_status: "unique", reason: null,
  candidate_sessions: [], matched_session_id: null, tariff_id: null, tariff_label: null, tariff_will_create: true, ...extra,
});
const candidate = (id: number) => ({ session_id: id, patient_display_name: "Paul DURAND", date_start: `2024-03-07T0${id}h00`, status: "completed", payment_status: "unpaid" });
const SCAN: TransactionScanOutput = {
  total_rows: 4, payment_rows: 3, skipped_type_rows: 1, invalid_rows: 0, unique_matches: 1, ambiguous_matches: 1, unmatched_rows: 1,
  rows: [
    txRow(2, { candidate_sessions: [{ ...candidate(1), patient_display_name: "Élodie MARCHAND" }], matched_session_id: 1 }),
    txRow(4, { match_status: "ambiguous", reason: "Multiple sessions can match this transaction", candidate_sessions: [candidate(2), candidate(3)] }),
    txRow(5, { match_status: "unmatched", reason: "Patient not found" }),
  ],
};

function renderTx(handlers: Record<string, Handler>, onComplete = vi.fn()) {
  bridge = installBridge(handlers);
  render(
    <AppProviders queryClient={createQueryClient()}>
      <TransactionImportDialog open onOpenChange={() => undefined} onComplete={onComplete} />
    </AppProviders>,
  );
  return onComplete;
}

describe("TransactionImportDialog", () => {
  it("scans the file without its mark, asks for every ambiguous row, then imports only those choices", async () => {
    const onComplete = renderTx({
      transaction_scan_csv: () => SCAN,
      transaction_import_csv: () => ({
        processed_rows: 3, updated_sessions: 2, unmatched_rows: 1, ambiguous_rows: 0, error_rows: 1, created_tariffs: 1,
        errors: [{ row_num: 5, reason: "Patient not found", patient_name: "Inconnu", date: "2024-03-08", amount: 60 }],
      }),
    });
    choose(csvFile("Date;Type;Patient;Agenda;Montant\n"));
    await screen.findByTestId("tx-import-rows");
    expect(calls("transaction_scan_csv")[0]).toEqual({ input: { csv_content: "Date;Type;Patient;Agenda;Montant\n" } });
    expect(screen.getByText("Élodie MARCHAND · 07/03/2024 01:00")).toBeTruthy();
    expect(screen.getByText("Patient introuvable")).toBeTruthy();
    const run = screen.getByTestId("tx-import-run") as HTMLButtonElement;
    expect(run.disabled).toBe(true);
    expect(screen.getByText("Certaines associations ambiguës doivent être sélectionnées avant import.")).toBeTruthy();
    await userEvent.selectOptions(screen.getByLabelText("Aperçu du fichier 4"), "3");
    expect(run.disabled).toBe(false);
    await userEvent.click(run);
    await screen.findByTestId("import-result-banner");
    expect(calls("transaction_import_csv")[0]).toEqual({
      input: { csv_content: "Date;Type;Patient;Agenda;Montant\n", resolutions: [{ row_num: 4, session_id: 3 }], create_tariffs: false },
    });
    expect(screen.getByText("2 séances marquées payées, 1 ligne non appliquée")).toBeTruthy();
    const report = within(screen.getByTestId("import-error-report"));
    expect(report.getByText("L5")).toBeTruthy();
    expect(report.getByText("Patient introuvable")).toBeTruthy();
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it("lists the tariffs it would create in the French form and creates them only when asked", async () => {
    const scan: TransactionScanOutput = {
      ...SCAN,
      rows: [
        txRow(2, { amount: 1234.5, candidate_sessions: [candidate(1)], matched_session_id: 1 }),
        txRow(3, { amount: 60, tariff_will_create: false, tariff_id: 7, tariff_label: "Séance", candidate_sessions: [candidate(2)], matched_session_id: 2 }),
        txRow(4, { amount: 75, match_status: "ambiguous", reason: "Multiple sessions can match this transaction", candidate_sessions: [candidate(3), candidate(4)] }),
        txRow(5, { amount: 90, match_status: "unmatched", reason: "Patient not found" }),
        txRow(6, { amount: 0, date: "31/02/2024", match_status: "invalid", reason: "Invalid date format", tariff_will_create: false }),
        txRow(7, { amount: 0, match_status: "invalid", reason: "Invalid amount '75,00 x': expected XX,XX", tariff_will_create: false }),
      ],
    };
    renderTx({ transaction_scan_csv: () => scan, transaction_import_csv: () => ({ processed_rows: 6, updated_sessions: 0, unmatched_rows: 0, ambiguous_rows: 0, error_rows: 0, created_tariffs: 2, errors: [] }) });
    choose(csvFile("x"));
    const tariffs = within(await screen.findByTestId("tx-import-tariffs"));
    // Only the amounts of rows the import would apply, each once, in the French form.
    expect(tariffs.getAllByRole("listitem").map((li) => li.textContent)).toEqual(["75,00\u00a0€", "1\u202f234,50\u00a0€"]);
    expect(tariffs.getByText("Sans ces tarifs, les paiements de ces montants ne seront pas importés.")).toBeTruthy();
    const rows = within(screen.getByTestId("tx-import-rows"));
    expect(rows.getByText("Format de date invalide")).toBeTruthy();
    expect(rows.getByText("Montant « 75,00 x » invalide, format attendu XX,XX")).toBeTruthy();
    expect(rows.getByText("31/02/2024")).toBeTruthy();
    expect(rows.getAllByText("—")).toHaveLength(2);
    expect(rows.queryByText("0,00\u00a0€")).toBeNull();
    expect(rows.getAllByText("05/03/2024")).toHaveLength(5);
    await userEvent.click(tariffs.getByLabelText("Créer ces tarifs"));
    await userEvent.selectOptions(screen.getByLabelText("Aperçu du fichier 4"), "3");
    await userEvent.click(screen.getByTestId("tx-import-run"));
    await screen.findByTestId("import-result-banner");
    expect(calls("transaction_import_csv")[0]).toMatchObject({ input: { create_tariffs: true } });
  });

  it.each([
    ["Validation error: CSV parse error at row 3: quoted field opened on line 3 is never closed", "Impossible de lire le fichier CSV : Erreur de lecture du CSV à la ligne 3 : le guillemet ouvert à la ligne 3 n'est jamais refermé"],
    [
      "Validation error: Required CSV column not found. Expected one of: type",
      "Ce fichier n'est pas un export de transactions que Tolvarek sait lire : il faut les colonnes Date, Type, Patient et Montant. Le relevé d'une banque dans sa propre présentation (Date opération, Libellé, Débit, Crédit…) n'est pas lu.",
    ],
    ["Database error: disk I/O error", "Impossible de lire le fichier CSV : Database error: disk I/O error"],
  ])("tells a failed scan apart (%s) and stays on an empty upload", async (failure, toastText) => {
    renderTx({
      transaction_scan_csv: () => {
        throw failure;
      },
    });
    choose(csvFile("x"));
    expect(await screen.findByText(toastText)).toBeTruthy();
    expect(screen.queryByTestId("import-file-chip")).toBeNull();
    expect(screen.getByText("Glissez le fichier ici, ou cliquez pour parcourir")).toBeTruthy();
  });
});

const tariff = (id: number, extra: Partial<TariffItem> = {}): TariffItem => ({
  id, legacy_id: `tariff-${id}`, label: `Tarif ${id}`, invoice_label: null, amount: 60, amount_minor: 6000, currency: "EUR",
  is_active: true, is_cancellation: false, is_default: false, is_used: false, created_at: "2026-01-01T00:00:00+00:00", ...extra,
});
const TARIFFS = [
  tariff(1, { label: "Cancellation (default)", is_cancellation: true, amount: 0, amount_minor: 0, legacy_id: "default-cancellation-tariff" }),
  tariff(5, { label: "Absence", is_cancellation: true, is_default: true, amount: 30, amount_minor: 3000 }),
  tariff(2, { label: "Séance", is_default: true }),
];
const conflict = (id: string, existing: number, extra: Partial<DoctolibPatientConflict> = {}): DoctolibPatientConflict => ({
  csv_patient_id: id, csv_first_name: "Paul", csv_last_name: "DURAND", csv_birth_date: null, csv_email: "paul@example.org", csv_phone: null,
  existing_patient_id: existing, existing_first_name: "Paul", existing_last_name: "DURAND", existing_birth_date: null,
  existing_email: "autre@example.org", existing_phone: "0600", has_data_conflict: true, auto_merge: false, matched_by_doctolib_id: false, ...extra,
});

function renderDoctolib(handlers: Record<string, Handler>, tariffs = TARIFFS) {
  bridge = installBridge(handlers);
  const props = { onComplete: vi.fn(), onImportTransactions: vi.fn(), onOpenChange: vi.fn(), onManualEntry: vi.fn() };
  render(
    <AppProviders queryClient={createQueryClient()}>
      <DoctolibImportDialog open tariffs={tariffs} {...props} />
    </AppProviders>,
  );
  return props;
}

describe("DoctolibImportDialog", () => {
  it("walks source, file, options and duplicates, and sends every decision", async () => {
    const props = renderDoctolib({
      doctolib_scan_csv: () => ({
        total_rows: 6, agendas: ["Cabinet"], upcoming_rows: 1,
        conflicts: [conflict("P1", 10, { auto_merge: true, has_data_conflict: false, csv_first_name: "Élodie", existing_first_name: "Élodie" }), conflict("P2", 11)],
      }),
      doctolib_import_csv: () => ({ total_rows: 6, inserted_rows: 5, skipped_rows: 1, error_rows: 0, patients_created: 1, errors: [] }),
    });
    await userEvent.click(screen.getByRole("button", { name: /^D\s?Doctolib$/ }));
    choose(csvFile("Date de début;Début\n"));
    // Options: T=6, U=1, one pair needs a decision.
    await screen.findByText("Que faire de chaque type de séance ?");
    expect(calls("doctolib_scan_csv")[0]).toEqual({ input: { csv_content: "Date de début;Début\n" } });
    expect((screen.getByLabelText("Séances honorées") as HTMLSelectElement).value).toBe("2");
    expect((screen.getByLabelText("Absences & annulations tardives") as HTMLSelectElement).value).toBe("5");
    expect((screen.getByLabelText("Annulations anticipées") as HTMLSelectElement).value).toBe("1");
    // Every kind lists its tariffs only, the built-in one in the window's language: the empty
    // entry cannot be chosen, so it is never offered (least of all "recommended") once one is.
    const options = (label: string) => [...(screen.getByLabelText(label) as HTMLSelectElement).options].map((o) => o.textContent?.replace(/\s/g, " "));
    expect(options("Séances honorées")).toEqual(["Séance — 60,00 €"]);
    expect(options("Absences & annulations tardives")).toEqual(["Annulation (par défaut) — 0,00 €", "Absence — 30,00 €"]);
    expect(options("Annulations anticipées")).toEqual(["Annulation (par défaut) — 0,00 €", "Absence — 30,00 €"]);
    await userEvent.click(screen.getByTestId("doctolib-options-next"));
    expect(screen.getByText("1 fusion automatique · 1 décision requise")).toBeTruthy();
    const card = screen.getByTestId("import-conflict-card");
    // The toggle switches the side of the conflicting e-mail, twice back to where it was.
    await userEvent.click(within(card).getByRole("button", { name: "Tolvarek ⇄" }));
    await userEvent.click(within(card).getByRole("button", { name: "CSV ⇄" }));
    await userEvent.click(within(card).getByRole("button", { name: "Créer un nouveau patient" }));
    await userEvent.click(screen.getByTestId("doctolib-run"));
    await screen.findByTestId("import-result-banner");
    expect(calls("doctolib_import_csv")[0]).toEqual({
      input: {
        csv_content: "Date de début;Début\n", honored_tariff_id: 2, no_show_tariff_id: 5, cancelled_tariff_id: 1,
        mark_honored_as_paid: true, upcoming_status_action: "skip",
        resolutions: [
          { csv_patient_id: "P1", action: "merge", existing_patient_id: 10, data_source: null, merge_kind: "auto" },
          { csv_patient_id: "P2", action: "create_new", existing_patient_id: null, data_source: null, merge_kind: "manual" },
        ],
      },
    });
    expect(screen.getByText("5 séances importées avec succès")).toBeTruthy();
    expect(props.onComplete).toHaveBeenCalledTimes(1);
    await userEvent.click(screen.getByTestId("import-next-import_transactions"));
    expect(props.onImportTransactions).toHaveBeenCalledTimes(1);
    expect(props.onOpenChange).toHaveBeenCalledWith(false);
  });

  it("names past appointments still upcoming apart from future ones and lists the rows it will refuse", async () => {
    renderDoctolib({
      doctolib_scan_csv: () => ({
        total_rows: 9, agendas: ["Cabinet"], upcoming_rows: 1, conflicts: [], future_rows: 2,
        errors: [{ row_num: 4, reason: "Unknown status: Reporté", patient_name: "Lou Martin", date: "09/03/2026" }],
        completed_rows: 2, no_show_rows: 3, cancelled_rows: 0,
      }),
    });
    await userEvent.click(screen.getByRole("button", { name: /Continuer avec Doctolib/ }));
    choose(csvFile("x"));
    await screen.findByText("Que faire de chaque type de séance ?");
    expect(screen.getByText("Rendez-vous passés encore « À venir »")).toBeTruthy();
    // Each kind of past session counted by the status its wording stands for.
    const count = (title: string) => screen.getByText(title).closest(".tv-import-resolver")?.querySelector(".tv-import-count")?.textContent;
    expect([count("Séances honorées"), count("Absences & annulations tardives"), count("Annulations anticipées")]).toEqual(["2", "3", "0"]);
    expect(screen.queryByText("Date postérieure à aujourd'hui")).toBeNull();
    const future = within(screen.getByTestId("doctolib-future-rows"));
    expect(future.getByText("Rendez-vous futurs")).toBeTruthy();
    expect(future.getByText("2")).toBeTruthy();
    expect(screen.getByText("Lignes qui ne seront pas importées : 1")).toBeTruthy();
    const report = within(screen.getByTestId("import-error-report"));
    expect(report.getByText("Statut Doctolib inconnu : « Reporté »")).toBeTruthy();
    expect(report.getByText("L4")).toBeTruthy();
  });

  it("refuses to start without the three tariffs and imports directly when nothing needs deciding", async () => {
    renderDoctolib(
      { doctolib_scan_csv: () => ({ total_rows: 1, agendas: [], upcoming_rows: 0, conflicts: [] }) },
      TARIFFS.filter((x) => !x.is_cancellation),
    );
    await userEvent.click(screen.getByRole("button", { name: /Continuer avec Doctolib/ }));
    choose(csvFile("x"));
    const next = await screen.findByTestId("doctolib-options-next");
    // Without a cancellation tariff the two selects ask for one, an entry that cannot be chosen.
    const empty = screen.getByLabelText("Absences & annulations tardives") as HTMLSelectElement;
    expect([...empty.options].map((o) => [o.textContent, o.disabled])).toEqual([["Choisir un tarif", true]]);
    expect(next.textContent).toBe("Lancer l'import");
    await userEvent.click(next);
    expect(await screen.findByText("Veuillez sélectionner tous les tarifs requis")).toBeTruthy();
    expect(calls("doctolib_import_csv")).toHaveLength(0);
  });

  it("hands the manual entry to the host and closes", async () => {
    const props = renderDoctolib({});
    expect((screen.getByRole("button", { name: /Therapiz/ }) as HTMLButtonElement).disabled).toBe(true);
    await userEvent.click(screen.getByRole("button", { name: /Saisie manuelle/ }));
    expect(props.onManualEntry).toHaveBeenCalledTimes(1);
    expect(props.onOpenChange).toHaveBeenCalledWith(false);
  });
});
