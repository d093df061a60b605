import { QueryClient, QueryClientProvider, QueryObserver, type QueryKey } from "@tanstack/react-query";
import { act, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installBridge, removeBridge } from "../test/bridge";
import { CommandError } from "./errors";
import { invalidates, invoke, refreshJobWrites, staleAfter, type CommandArgs, type CommandName } from "./commands";
import { queryKeys } from "./queryKeys";
import { registerQueryClient } from "./refresh";
import { useCommandMutation } from "./useCommandMutation";

// One cached query of each kind the screens read, by a short name. Session 3 is patient 7's; the
// other patient's timeline and session 4 stand beside them.
const cached: Record<string, [QueryKey, unknown]> = {
  sessionList: [queryKeys.sessions.list({}, "date_start", "desc", 1), "cached"],
  sessionPage: [queryKeys.sessions.detail(3), "cached"],
  sessionPageByText: [queryKeys.sessions.detail("3"), "cached"],
  sessionUpdates: [[...queryKeys.sessions.detail(3), "updates"], "cached"],
  otherSessionPage: [queryKeys.sessions.detail(4), "cached"],
  agenda: [queryKeys.sessions.agenda("2026-12-01", "2026-12-07"), "cached"],
  patientList: [queryKeys.patients.list(""), "cached"],
  patientPage: [queryKeys.patients.detail("7"), "cached"],
  timeline: [queryKeys.patients.timeline("7"), [{ session_id: 5 }, { session_id: 3 }]],
  otherTimeline: [queryKeys.patients.timeline("8"), [{ session_id: 4 }, { session_id: 33 }]],
  mutuelle: [queryKeys.patients.withRemainingMutuelle, "cached"],
  billingSummary: [queryKeys.patientBilling.summary("7"), "cached"],
  concepts: [queryKeys.concepts.patient("7"), "cached"],
  portal: [queryKeys.patientPortal.space(7), "cached"],
  invoices: [queryKeys.invoices.all, "cached"],
  tariffs: [queryKeys.tariffs.all, "cached"],
  activity: [queryKeys.activity.financialSummary(null, null, null, null), "cached"],
  profile: [queryKeys.settings.profile(), "cached"],
  invoiceSettings: [queryKeys.settings.invoice(), "cached"],
  identity: [queryKeys.settings.practitionerIdentity(), "cached"],
  numbering: [queryKeys.settings.invoiceNumbering, "cached"],
  paymentMethods: [queryKeys.settings.paymentMethods, "cached"],
  agendaDisplay: [queryKeys.settings.agendaDisplay, "cached"],
  recovery: [queryKeys.security.recoveryStatus, "cached"],
  biometric: [queryKeys.security.biometricStatus, "cached"],
  backupStatus: [queryKeys.backup.status, "cached"],
  backupConfig: [queryKeys.backup.config, "cached"],
  localBackups: [queryKeys.backup.localBackups, "cached"],
  remoteBackups: [queryKeys.backup.remoteSnapshots, "cached"],
  onboarding: [queryKeys.onboarding.status, "cached"],
  externalEvents: [queryKeys.externalCalendarEvents.range("2026-12-01", "2026-12-07"), "cached"],
  conflicts: [queryKeys.calendarConflicts.list(false), "cached"],
};

let unregister: (() => void) | null = null;
afterEach(() => {
  unregister?.();
  unregister = null;
  removeBridge();
});

function setup() {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false }, mutations: { retry: false } } });
  for (const [key, data] of Object.values(cached)) client.setQueryData(key, data);
  unregister = registerQueryClient(client);
  const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={client}>{children}</QueryClientProvider>;
  const names = new Map(Object.entries(cached).map(([name, [key]]) => [JSON.stringify(key), name]));
  const stale = () =>
    client
      .getQueryCache()
      .getAll()
      .filter((q) => q.state.isInvalidated)
      .map((q) => names.get(JSON.stringify(q.queryKey)))
      .sort();
  return { client, wrapper, stale };
}

// The arguments each command is called with here; only the note's refresh reads them.
const argsOf = (name: CommandName) =>
  (name === "update_session_note" ? { input: { session_id: 3, content_raw: "<p>note</p>" } } : {}) as CommandArgs<CommandName>;
const call = (name: CommandName) => (invoke as (c: CommandName, a: unknown) => Promise<unknown>)(name, argsOf(name));

// What a change of sessions shows again everywhere.
const sessionViews = [
  "activity",
  "agenda",
  "billingSummary",
  "mutuelle",
  "otherSessionPage",
  "otherTimeline",
  "patientList",
  "patientPage",
  "sessionList",
  "sessionPage",
  "sessionPageByText",
  "sessionUpdates",
  "timeline",
];
const slotViews = [...sessionViews, "conflicts"];
const invoiceViews = [...sessionViews, "invoices", "numbering", "portal"];
const patientViews = ["activity", "mutuelle", "otherTimeline", "patientList", "patientPage", "timeline"];

// Each command's refreshed queries, written from what the screens show, not from the command table.
const cases: Array<[CommandName | CommandName[], string[]]> = [
  ["create_patient", patientViews],
  ["update_patient", patientViews],
  ["delete_patient", patientViews],
  [["activate_patient_portal", "push_portal_appointments"], ["mutuelle", "otherTimeline", "patientList", "patientPage", "portal", "timeline"]],
  ["create_session", slotViews],
  ["update_session", slotViews],
  ["delete_session", slotViews],
  ["update_sessions_payment_status", sessionViews],
  ["bulk_update_sessions_tariff", sessionViews],
  ["bulk_update_sessions_modality", sessionViews],
  ["reset_session_billing", invoiceViews],
  ["reset_sessions_billing", invoiceViews],
  // The note of session 3: its page under either spelling of its id (and the page's own
  // sub-reads), and the timeline of the patient whose session it is; no list, no concept.
  ["update_session_note", ["sessionPage", "sessionPageByText", "sessionUpdates", "timeline"]],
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
  ["get_all_patients", []],
];

describe("a command's refresh", () => {
  it.each(cases)("%s refreshes exactly the views it changes", async (commands, expected) => {
    installBridge();
    const { stale } = setup();
    for (const name of typeof commands === "string" ? [commands] : commands) await call(name);
    await waitFor(() => expect(stale()).toEqual([...expected].sort()));
  });

  it("refreshes a note's session only where the timeline holds that session", async () => {
    installBridge();
    const { client, stale } = setup();
    client.setQueryData(queryKeys.patients.timeline("7"), [{ session_id: 30 }, { session_id: 13 }]);
    await invoke("update_session_note", { input: { session_id: 3, content_raw: "" } });
    expect(stale()).toEqual(["sessionPage", "sessionPageByText", "sessionUpdates"]);
  });

  it("leaves the cache alone when the command fails, raw or not", async () => {
    installBridge({ delete_patient: () => Promise.reject({ NotFound: "gone" }) });
    const { stale } = setup();
    await expect(invoke("delete_patient", { id: 1 })).rejects.toBeInstanceOf(CommandError);
    await expect(invoke("delete_patient", { id: 1 }, { raw: true })).rejects.toEqual({ NotFound: "gone" });
    expect(stale()).toEqual([]);
  });

  it("refreshes after a raw call too, and answers the shell's reply as it came", async () => {
    const bridge = installBridge({ set_backup_config: () => "done" });
    const { stale } = setup();
    await expect(invoke("set_backup_config", { autoEnabled: true, intervalHours: 24, cloudAutoEnabled: false }, { raw: true })).resolves.toBe("done");
    expect(bridge.calls).toEqual([["set_backup_config", { autoEnabled: true, intervalHours: 24, cloudAutoEnabled: false }]]);
    expect(stale()).toEqual(["backupConfig", "backupStatus"]);
  });

  it("resolves after the shown views are read again only when asked to", async () => {
    installBridge();
    const { client } = setup();
    client.removeQueries({ queryKey: queryKeys.backup.status });
    let reads = 0;
    const release: Array<() => void> = [];
    const observer = new QueryObserver(client, {
      queryKey: queryKeys.backup.status,
      queryFn: () => new Promise((resolve) => release.push(() => resolve(++reads))),
      staleTime: Infinity,
    });
    const unsubscribe = observer.subscribe(() => undefined);
    release.shift()?.();
    await waitFor(() => expect(client.getQueryData(queryKeys.backup.status)).toBe(1));

    await invoke("set_backup_config", { autoEnabled: true, intervalHours: 24, cloudAutoEnabled: false });
    expect(client.getQueryState(queryKeys.backup.status)?.fetchStatus).toBe("fetching");
    release.shift()?.();
    await waitFor(() => expect(client.getQueryData(queryKeys.backup.status)).toBe(2));

    let done = false;
    const waited = invoke("set_backup_config", { autoEnabled: true, intervalHours: 24, cloudAutoEnabled: false }, { refreshed: true }).then(() => (done = true));
    await waitFor(() => expect(release).toHaveLength(1));
    expect(done).toBe(false);
    release.shift()?.();
    await waited;
    expect(client.getQueryData(queryKeys.backup.status)).toBe(3);
    unsubscribe();
  });

  it("refreshes a queued job's writes when its follower learns of them", async () => {
    const { stale } = setup();
    await refreshJobWrites("enqueue_send_invoice_email");
    expect(stale()).toEqual([...sessionViews].sort());
  });

  it("works without a registered cache, and a stale registration's removal keeps the newer one", async () => {
    installBridge({ set_app_setting: () => null });
    await expect(invoke("set_app_setting", { key: "k", value: 1 })).resolves.toBeNull();
    const first = new QueryClient();
    const second = new QueryClient();
    first.setQueryData(queryKeys.settings.agendaDisplay, "cached");
    second.setQueryData(queryKeys.settings.agendaDisplay, "cached");
    const dropFirst = registerQueryClient(first);
    unregister = registerQueryClient(second);
    dropFirst();
    await invoke("set_app_setting", { key: "k", value: 1 });
    expect(second.getQueryState(queryKeys.settings.agendaDisplay)?.isInvalidated).toBe(true);
    expect(first.getQueryState(queryKeys.settings.agendaDisplay)?.isInvalidated).toBe(false);
  });
});

describe("command mutations", () => {
  it("are pending while the command runs, then hand its reply to the screen", async () => {
    let answer: (value: unknown) => void = () => undefined;
    installBridge({ create_tariff: () => new Promise((resolve) => (answer = resolve)) });
    const { wrapper, stale } = setup();
    const onSuccess = vi.fn();
    const { result } = renderHook(
      () => useCommandMutation((label: string) => invoke("create_tariff", { input: { label } as CommandArgs<"create_tariff">["input"] }), { onSuccess }),
      { wrapper },
    );
    act(() => result.current.mutate("Séance"));
    await waitFor(() => expect(result.current.isPending).toBe(true));
    expect(stale()).toEqual([]);
    await act(async () => answer({ id: 9 }));
    await waitFor(() => expect(result.current.isSuccess).toBe(true));
    expect(onSuccess.mock.calls[0][0]).toEqual({ id: 9 });
    expect(stale()).toEqual(["tariffs"]);
  });

  it("tell a failure to the screen and are no longer pending", async () => {
    installBridge({ delete_patient: () => Promise.reject({ NotFound: "gone" }) });
    const { wrapper } = setup();
    const onError = vi.fn();
    const { result } = renderHook(() => useCommandMutation(() => invoke("delete_patient", { id: 1 }), { onError }), { wrapper });
    await act(() => result.current.mutateAsync().catch(() => undefined));
    await waitFor(() => expect(result.current.isError).toBe(true));
    expect(result.current.isPending).toBe(false);
    expect(onError.mock.calls[0][0]).toBeInstanceOf(CommandError);
  });
});

describe("the refresh table", () => {
  it("names only keys of the query-key table", () => {
    const known = new Set(
      Object.values(queryKeys).flatMap((group) =>
        Object.values(group).flatMap((entry) => (Array.isArray(entry) ? [entry] : typeof entry === "function" && entry.length === 0 ? [entry()] : [])).map((k) => JSON.stringify(k)),
      ),
    );
    for (const name of Object.keys(invalidates) as CommandName[]) {
      for (const entry of staleAfter(name, argsOf(name))) {
        const key = Array.isArray(entry) ? entry : (entry as { queryKey: QueryKey }).queryKey;
        expect(known, name).toContain(JSON.stringify(key));
      }
    }
  });

  it("has an entry for every command the table above runs", () => {
    const run = new Set(cases.flatMap(([commands]) => (typeof commands === "string" ? [commands] : commands)));
    for (const command of run) if (command !== "get_all_patients") expect(invalidates[command], command).toBeDefined();
  });
});
