import { fireEvent, render, screen, within } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { AppProviders } from "../../components/AppProviders";
import { createQueryClient } from "../../ipc/queryClient";
import type { DoctolibImportOutput, DoctolibPatientConflict, DoctolibScanOutput, TransactionScanOutput, TransactionScanRow } from "../../ipc/records";
import { installBridge, removeBridge } from "../../test/bridge";
import { ConflictCard } from "./ConflictCard";
import { OptionsStep } from "./doctolib/OptionsStep";
import { ResultStep } from "./doctolib/ResultStep";
import { TransactionImportDialog } from "./TransactionImportDialog";
import "./texts";

afterEach(() => removeBridge());
const inApp = (node: ReactNode) => render(<AppProviders queryClient={createQueryClient()}>{node}</AppProviders>);
const banner = () => screen.getByTestId("import-result-banner").textContent;

const result = (extra: Partial<DoctolibImportOutput>): DoctolibImportOutput => ({
  total_rows: 0, inserted_rows: 0, skipped_rows: 0, error_rows: 0, patients_created: 0, errors: [], already_imported_rows: 0, deleted_rows: 0, ...extra,
});

describe("the appointment import's report", () => {
  it.each<[string, Partial<DoctolibImportOutput>, string[]]>([
    ["one session", { inserted_rows: 1 }, ["1 séance importée avec succès", "Aucune erreur n'a été détectée."]],
    ["two sessions", { inserted_rows: 2 }, ["2 séances importées avec succès"]],
    ["a re-import of one row", { skipped_rows: 1, already_imported_rows: 1 }, ["0 séance importée avec succès", "1 séance déjà importée."]],
    ["a re-import of many", { skipped_rows: 12, already_imported_rows: 12 }, ["12 séances déjà importées."]],
    ["one deleted session", { skipped_rows: 1, deleted_rows: 1 }, ["1 séance supprimée dans Tolvarek, non réimportée."]],
    ["two deleted sessions", { skipped_rows: 2, deleted_rows: 2 }, ["2 séances supprimées dans Tolvarek, non réimportées."]],
    ["past rows still upcoming", { skipped_rows: 5, already_imported_rows: 2, deleted_rows: 1 }, ["2 rendez-vous passés encore « À venir » ignorés."]],
    ["one error", { inserted_rows: 3, error_rows: 1, skipped_rows: 1, already_imported_rows: 1 }, ["3 séances importées, 1 erreur", "1 séance déjà importée."]],
    ["two errors", { inserted_rows: 1, error_rows: 2 }, ["1 séance importée, 2 erreurs"]],
  ])("%s", (_name, extra, parts) => {
    inApp(<ResultStep result={result(extra)} onClose={() => undefined} />);
    for (const part of parts) expect(banner()).toContain(part);
    // Rows already imported are never called upcoming rows that were ignored.
    if (!extra.skipped_rows || extra.skipped_rows === (extra.already_imported_rows ?? 0) + (extra.deleted_rows ?? 0)) {
      expect(banner()).not.toMatch(/À venir|à venir/);
    }
  });

  it("counts each kind of row left aside in a tile of its own", () => {
    inApp(<ResultStep result={result({ inserted_rows: 4, skipped_rows: 6, already_imported_rows: 3, deleted_rows: 1, patients_created: 2 })} onClose={() => undefined} />);
    const tiles = [...document.querySelectorAll(".tv-import-kpi")].map((k) => k.textContent);
    expect(tiles).toEqual(["4Importées", "2Patients créés", "0Erreurs", "3Déjà importées", "1Supprimées dans Tolvarek", "2Ignorées (à venir)"]);
  });
});

const scanOf = (extra: Partial<DoctolibScanOutput>): DoctolibScanOutput => ({
  total_rows: 0, agendas: [], upcoming_rows: 0, conflicts: [], future_rows: 0, errors: [], completed_rows: 0, no_show_rows: 0, cancelled_rows: 0,
  already_imported_rows: 0, deleted_rows: 0, ...extra,
});
function renderOptions(scan: DoctolibScanOutput, upcomingAction: "skip" | "completed" = "skip") {
  inApp(
    <OptionsStep
      scan={scan}
      tariffs={{ honored: "", noShow: "", cancelled: "" }}
      onTariffsChange={() => undefined}
      standard={[]}
      cancellation={[]}
      markHonoredAsPaid
      onMarkHonoredAsPaidChange={() => undefined}
      upcomingAction={upcomingAction}
      onUpcomingActionChange={() => undefined}
    />,
  );
  return screen.getByText("À importer").closest(".tv-import-kpi")?.querySelector(".tv-import-kpi__value")?.textContent;
}

describe("the appointment import's options", () => {
  // 20 rows: 3 refused, 4 already imported, 1 deleted, 2 passed but upcoming, 6 today or later, 4 by status.
  const month = scanOf({
    total_rows: 20, upcoming_rows: 2, future_rows: 6, completed_rows: 2, no_show_rows: 1, cancelled_rows: 1, already_imported_rows: 4, deleted_rows: 1,
    errors: [1, 2, 3].map((n) => ({ row_num: n, reason: "Invalid date format", patient_name: "Zoé Mérieux", date: "x" })),
    conflicts: [{ csv_patient_id: "P", auto_merge: false } as DoctolibPatientConflict],
  });

  it.each([
    ["skip", "10"],
    ["completed", "12"],
  ] as const)("counts to import what the import creates (past upcoming rows: %s)", (action, expected) => {
    expect(renderOptions(month, action)).toBe(expected);
  });

  it("names the rows an earlier import brought in", () => {
    renderOptions(month);
    expect(within(screen.getByTestId("doctolib-already-rows")).getByText("4")).toBeTruthy();
    expect(within(screen.getByTestId("doctolib-deleted-rows")).getByText("Supprimées dans Tolvarek, non réimportées")).toBeTruthy();
    expect(screen.getByText("Heure de début passée, statut jamais mis à jour dans Doctolib")).toBeTruthy();
  });

  it("shows no such line on a first import", () => {
    renderOptions(scanOf({ total_rows: 1, completed_rows: 1 }));
    expect(screen.queryByTestId("doctolib-already-rows")).toBeNull();
    expect(screen.queryByTestId("doctolib-deleted-rows")).toBeNull();
  });
});

const pair = (csvBirth: string | null, storedBirth: string | null): DoctolibPatientConflict => ({
  csv_patient_id: "P1", csv_first_name: "Anaïs", csv_last_name: "LEFÈVRE", csv_birth_date: csvBirth, csv_email: null, csv_phone: null,
  existing_patient_id: 3, existing_first_name: "Anaïs", existing_last_name: "LEFÈVRE", existing_birth_date: storedBirth,
  existing_email: null, existing_phone: null, has_data_conflict: false, auto_merge: false, matched_by_doctolib_id: false,
});

describe("a namesake card", () => {
  it.each([
    ["neither side has a birth date", null, null, false],
    ["only the file has one", "1985-04-12", null, false],
    ["only the vault has one", null, "1985-04-12", false],
    ["both have the same", "1985-04-12", "1985-04-12", true],
  ])("claims a birth-date match when %s: %s", (_name, csvBirth, storedBirth, claimed) => {
    inApp(<ConflictCard conflict={pair(csvBirth, storedBirth)} index={1} total={1} resolution={undefined} onChange={() => undefined} />);
    expect(screen.queryByText(/date de naissance/) !== null).toBe(claimed);
  });
});

const row = (row_num: number, extra: Partial<TransactionScanRow>): TransactionScanRow => ({
  row_num, date: "2026-12-08", patient_name: "Léa Lefèvre", amount: 60, match_status: "unique", reason: null,
  candidate_sessions: [{ session_id: 1, patient_display_name: "Léa LEFÈVRE", date_start: "2026-12-08T10h00", status: "completed", payment_status: "unpaid" }],
  matched_session_id: 1, tariff_id: 4, tariff_label: "Séance", tariff_will_create: false, ...extra,
});
const BANK_SCAN: TransactionScanOutput = {
  total_rows: 5, payment_rows: 4, skipped_type_rows: 1, invalid_rows: 3, unique_matches: 1, ambiguous_matches: 0, unmatched_rows: 0,
  rows: [
    row(2, {}),
    row(3, { match_status: "invalid", reason: "Duplicate of row 2", amount: 60, candidate_sessions: [], matched_session_id: null }),
    row(4, { match_status: "skipped", reason: "Not a payment: Remboursement", amount: 0, candidate_sessions: [], matched_session_id: null }),
    row(5, { match_status: "invalid", reason: "Invalid date format", date: "12/25/26", amount: 0, candidate_sessions: [], matched_session_id: null }),
    row(6, { match_status: "invalid", reason: "Amount 1055.50 EUR is above the largest tariff, 1000 EUR", amount: 1055.5, candidate_sessions: [], matched_session_id: null }),
  ],
};

describe("the bank import", () => {
  it("lists every data row, counts each in one tile and says how many sessions it marked paid", async () => {
    installBridge({
      transaction_scan_csv: () => BANK_SCAN,
      transaction_import_csv: () => ({ processed_rows: 4, updated_sessions: 1, unmatched_rows: 0, ambiguous_rows: 0, error_rows: 0, created_tariffs: 0, errors: [] }),
    });
    inApp(<TransactionImportDialog open onOpenChange={() => undefined} onComplete={() => undefined} />);
    fireEvent.change(screen.getByTestId("import-file-input"), { target: { files: [new File(["x"], "releve.csv")] } });
    const rows = within(await screen.findByTestId("tx-import-rows"));
    expect(rows.getAllByRole("row")).toHaveLength(1 + BANK_SCAN.total_rows);
    const tiles: Record<string, number> = Object.fromEntries(
      [...document.querySelectorAll(".tv-import-kpi")].map((k) => [k.querySelector(".tv-import-kpi__label")?.textContent ?? "", Number(k.querySelector(".tv-import-kpi__value")?.textContent)]),
    );
    expect(tiles).toEqual({ "Transactions détectées": 5, "À importer": 1, Ambiguës: 0, "Sans séance": 0, Refusées: 3, "Autres opérations": 1 });
    expect(Object.values(tiles).reduce((a, b) => a + b, 0) - tiles["Transactions détectées"]).toBe(tiles["Transactions détectées"]);
    // A refused date as typed, the others in the French form.
    expect(rows.getByText("12/25/26")).toBeTruthy(); // refused: not read month first either
    expect(rows.getAllByText("08/12/2026")).toHaveLength(4);
    expect(rows.getByText("Doublon de la ligne 2")).toBeTruthy();
    expect(rows.getByText("Pas un paiement (Remboursement) : laissée de côté")).toBeTruthy();
    fireEvent.click(screen.getByTestId("tx-import-run"));
    expect(await screen.findByText("1 séance marquée payée")).toBeTruthy();
    expect(screen.getByText("Aucune erreur n'a été détectée.")).toBeTruthy();
  });
});
