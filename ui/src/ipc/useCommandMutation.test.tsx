import { QueryClient, QueryClientProvider, type QueryKey } from "@tanstack/react-query";
import { act, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { describe, expect, it, vi } from "vitest";
import { invalidates, type CommandName } from "./commands";
import { queryKeys } from "./queryKeys";
import { invalidateAfter, useCommandMutation, type CommandsRun } from "./useCommandMutation";

// One cached query of each kind the screens read, by a short name.
const cached: Record<string, QueryKey> = {
  sessionList: queryKeys.sessions.list({}, "date_start", "desc", 1),
  sessionPage: queryKeys.sessions.detail(3),
  agenda: queryKeys.sessions.agenda("2026-12-01", "2026-12-07"),
  patientList: queryKeys.patients.list(""),
  patientPage: queryKeys.patients.detail("7"),
  timeline: queryKeys.patients.timeline("7"),
  mutuelle: queryKeys.patients.withRemainingMutuelle,
  billingSummary: queryKeys.patientBilling.summary("7"),
  concepts: queryKeys.concepts.patient("7"),
  portal: queryKeys.patientPortal.space(7),
  invoices: queryKeys.invoices.all,
  tariffs: queryKeys.tariffs.all,
  activity: queryKeys.activity.financialSummary(null, null, null, null),
  profile: queryKeys.settings.profile(),
  invoiceSettings: queryKeys.settings.invoice(),
  identity: queryKeys.settings.practitionerIdentity(),
  numbering: queryKeys.settings.invoiceNumbering,
  paymentMethods: queryKeys.settings.paymentMethods,
  agendaDisplay: queryKeys.settings.agendaDisplay,
  recovery: queryKeys.security.recoveryStatus,
  biometric: queryKeys.security.biometricStatus,
  backupStatus: queryKeys.backup.status,
  backupConfig: queryKeys.backup.config,
  localBackups: queryKeys.backup.localBackups,
  remoteBackups: queryKeys.backup.remoteSnapshots,
  onboarding: queryKeys.onboarding.status,
  externalEvents: queryKeys.externalCalendarEvents.range("2026-12-01", "2026-12-07"),
  conflicts: queryKeys.calendarConflicts.list(false),
};

function setup() {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false }, mutations: { retry: false } } });
  for (const key of Object.values(cached)) client.setQueryData(key, "cached");
  const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={client}>{children}</QueryClientProvider>;
  const names = new Map(Object.entries(cached).map(([name, key]) => [JSON.stringify(key), name]));
  const stale = () =>
    client
      .getQueryCache()
      .getAll()
      .filter((q) => q.state.isInvalidated)
      .map((q) => names.get(JSON.stringify(q.queryKey)))
      .sort();
  return { client, wrapper, stale };
}

// What a change of sessions shows again everywhere.
const sessionViews = ["activity", "agenda", "billingSummary", "mutuelle", "patientList", "patientPage", "sessionList", "sessionPage", "timeline"];
const slotViews = [...sessionViews, "conflicts"];
const invoiceViews = [...sessionViews, "invoices", "numbering", "portal"];
const patientViews = ["activity", "mutuelle", "patientList", "patientPage", "timeline"];

// Each command's refreshed queries, written from what the screens show, not from the command table.
const cases: Array<[CommandsRun, string[]]> = [
  ["create_patient", patientViews],
  ["update_patient", patientViews],
  ["delete_patient", patientViews],
  [["activate_patient_portal", "push_portal_appointments"], ["mutuelle", "patientList", "patientPage", "portal", "timeline"]],
  ["create_session", slotViews],
  ["update_session", slotViews],
  ["delete_session", slotViews],
  ["update_sessions_payment_status", sessionViews],
  ["bulk_update_sessions_tariff", sessionViews],
  ["bulk_update_sessions_modality", sessionViews],
  ["reset_session_billing", invoiceViews],
  ["reset_sessions_billing", invoiceViews],
  ["update_session_note", ["agenda", "concepts", "mutuelle", "patientList", "patientPage", "sessionList", "sessionPage", "timeline"]],
  ["generate_invoices", invoiceViews],
  ["save_invoice_pdf", invoiceViews],
  ["enqueue_send_invoice_email", sessionViews],
  ["send_invoice_email", sessionViews],
  ["upload_portal_invoice", [...sessionViews, "portal"]],
  ["upload_portal_invoices_bulk", [...sessionViews, "portal"]],
  ["create_tariff", ["tariffs"]],
  ["update_tariff", ["tariffs"]],
  ["delete_tariff", ["tariffs"]],
  ["apply_tariff_amount_to_sessions", [...sessionViews, "tariffs"]],
  ["set_payment_methods", ["paymentMethods"]],
  ["update_invoice_settings", ["invoiceSettings"]],
  ["set_invoice_numbering", ["numbering"]],
  ["save_practitioner_identity", ["identity"]],
  ["set_app_setting", ["agendaDisplay"]],
  ["mark_onboarding_complete", ["onboarding"]],
  ["generate_recovery_code", ["recovery"]],
  ["enable_biometric_unlock", ["biometric"]],
  ["set_backup_config", ["backupConfig", "backupStatus"]],
  ["create_local_backup", ["backupStatus", "localBackups"]],
  ["delete_local_backup", ["backupStatus", "localBackups"]],
  ["create_remote_backup", ["backupStatus", "remoteBackups"]],
  ["ignore_calendar_conflict", ["conflicts"]],
  ["trigger_calendar_sync", ["conflicts", "externalEvents"]],
  ["transaction_import_csv", [...sessionViews, "tariffs"]],
  ["doctolib_import_csv", [...slotViews, "tariffs"]],
  ["lock_database", []],
  ["send_patient_email", []],
];

describe("command mutations", () => {
  it.each(cases)("%s refreshes exactly the views it changes", async (commands, expected) => {
    const { wrapper, stale } = setup();
    const onSuccess = vi.fn();
    const { result } = renderHook(() => useCommandMutation(commands, async (n: number) => n * 2, { onSuccess }), { wrapper });
    await act(() => result.current.mutateAsync(21));
    await waitFor(() => expect(stale()).toEqual([...expected].sort()));
    expect(onSuccess.mock.calls[0][0]).toBe(42);
  });

  it("refreshes the same outside a hook, and resolves once done", async () => {
    const { client, stale } = setup();
    await invalidateAfter(client, "set_backup_config");
    expect(stale()).toEqual(["backupConfig", "backupStatus"]);
  });

  it("leaves the cache alone when the command fails", async () => {
    const { wrapper, stale } = setup();
    const { result } = renderHook(() => useCommandMutation("delete_patient", async () => Promise.reject(new Error("refused"))), { wrapper });
    await act(() => result.current.mutateAsync().catch(() => undefined));
    await waitFor(() => expect(result.current.isError).toBe(true));
    expect(stale()).toEqual([]);
  });

  it("names only keys of the query-key table", () => {
    const known = new Set(
      Object.values(queryKeys).flatMap((group) =>
        Object.values(group).flatMap((entry) => (Array.isArray(entry) ? [entry] : typeof entry === "function" && entry.length === 0 ? [entry()] : [])).map((k) => JSON.stringify(k)),
      ),
    );
    for (const keys of Object.values(invalidates)) for (const key of keys ?? []) expect(known).toContain(JSON.stringify(key));
  });

  it("has an entry for every command the table above runs", () => {
    const run = new Set(cases.flatMap(([commands]) => (typeof commands === "string" ? [commands] : commands)));
    for (const command of run) expect(invalidates[command as CommandName], command).toBeDefined();
  });
});
