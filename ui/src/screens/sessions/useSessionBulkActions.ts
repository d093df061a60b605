import { useState } from "react";
import { useTranslation } from "react-i18next";
import { captureEvent } from "../../analytics/productAnalytics";
import { toast } from "../../components/toast";
import { sessionsApi } from "../../ipc/groups";
import type { BulkUpdateResult, PatientListItem, SessionListItem, TariffItem } from "../../ipc/records";
import { useCommandMutation } from "../../ipc/useCommandMutation";
import type { useBillingFlow } from "../../shared/invoices/BillingFlow";
import type { useEmailAssistant } from "../../shared/email/EmailAssistant";
import type { usePortalDeposit } from "../../shared/portal/usePortalDeposit";
import { emptySelection, resolveIds, selectedCount, tariffForStatus, type Selection } from "../../shared/sessions/bulk";
import { rowInput } from "../../shared/sessions/model";
import type { BulkAction } from "./SessionBulkBar";
import type { SessionListQuery } from "./useSessionListState";

// The ticked sessions, or every filtered one but the unticked; each change of scope and each
// clearing is reported.
export function useSessionSelection(total: number) {
  const [selection, setSelection] = useState<Selection>(emptySelection);
  const reportScope = (next: Selection) =>
    captureEvent("sessions_selection_scope_changed", {
      area: "sessions_list",
      scope: next.scope,
      selectedCount: selectedCount(next, total),
      excludedCount: next.excluded.size,
    });
  const clear = () => {
    const next = emptySelection();
    setSelection(next);
    reportScope(next);
  };
  const selectAllFiltered = () => {
    const next: Selection = { scope: "all_filtered", selected: new Set(), excluded: new Set() };
    setSelection(next);
    reportScope(next);
  };
  return { selection, setSelection, clear, selectAllFiltered };
}

export type SessionSelection = ReturnType<typeof useSessionSelection>;

export interface SessionBulkActionsOptions {
  selection: SessionSelection;
  query: SessionListQuery;
  // The rows of the shown page: a status change applies to the ticked ones among them.
  rows: readonly SessionListItem[];
  tariffs: readonly TariffItem[];
  patients: readonly PatientListItem[];
  billing: ReturnType<typeof useBillingFlow>;
  portal: ReturnType<typeof usePortalDeposit>;
  email: ReturnType<typeof useEmailAssistant>;
  smtpReady: boolean | undefined;
}

// What the bulk bar's controls do with the selection.
export function useSessionBulkActions(options: SessionBulkActionsOptions) {
  const { query, rows, tariffs, patients, billing, portal, email, smtpReady } = options;
  const { selection, clear } = options.selection;
  const { t } = useTranslation();
  // One change of the selection at a time; each says its own outcome.
  const change = useCommandMutation((work: () => Promise<void>) => work());
  const busy = change.isPending;

  const readIds = () => sessionsApi.listIds(query);
  const readPage = (p: number, pageSize: number) => sessionsApi.list({ page: p, pageSize, ...query });
  // The selected rows (or every filtered row but the excluded ones), read page by page.
  const billSelection = async () => {
    const chosenRows: SessionListItem[] = [];
    let seen = 0;
    for (let p = 1; ; p++) {
      const result = await readPage(p, 100);
      for (const item of result.items) {
        const chosen = selection.scope === "explicit" ? selection.selected.has(item.session_id) : !selection.excluded.has(item.session_id);
        if (chosen) chosenRows.push(item);
      }
      seen += result.items.length;
      if (result.items.length === 0 || seen >= result.total) break;
    }
    const filtered = selection.scope !== "explicit";
    billing.start({
      rows: chosenRows.map((row) => {
        const patient = patients.find((p) => p.id === row.patient_id);
        return { ...row, patient_email: patient ? (patient.email ?? null) : undefined };
      }),
      scope: t(filtered ? "sessions.billing_prompt.scope_filtered" : "sessions.billing_prompt.scope_manual"),
      excludedCount: filtered ? selection.excluded.size : undefined,
    });
  };

  const run = async (action: BulkAction) => {
    if (action.kind === "bill") {
      await billSelection().catch(() => toast.error(t("sessions.actions.bill_error")));
      return;
    }
    if (action.kind === "status") {
      const shown = rows.filter((r) => selection.scope === "explicit" && selection.selected.has(r.session_id));
      if (shown.length === 0) return;
      await change.mutateAsync(async () => {
        const results = await Promise.allSettled(
          shown.map((r) =>
            sessionsApi.update({
              ...rowInput(r, {}),
              status: action.value,
              tariff_id: tariffForStatus(r, action.value, tariffs, patients.find((p) => p.id === r.patient_id)),
            }),
          ),
        );
        clear();
        const failed = results.filter((r) => r.status === "rejected").length;
        if (failed > 0) toast.warning(t("sessions.bulk.status.partial", { count: failed }));
        else toast.success(t("sessions.bulk.status.success", { count: shown.length }));
      });
      return;
    }
    let ids: number[];
    try {
      ids = await resolveIds(selection, readIds);
    } catch {
      return;
    }
    if (ids.length === 0) return;
    if (action.kind === "deposit") {
      await portal.requestBulkDeposit(ids);
      return;
    }
    await change.mutateAsync(async () => {
      try {
        if (action.kind === "payment") {
          await sessionsApi.updatePaymentStatus(ids, action.value);
          toast.success(t("sessions.bulk.payment.success", { count: ids.length }));
        } else {
          const [call, prefix]: [() => Promise<BulkUpdateResult>, string] =
            action.kind === "tariff"
              ? [() => sessionsApi.bulkUpdateTariff(ids, action.tariffId), "sessions.bulk.tariff"]
              : action.kind === "modality"
                ? [() => sessionsApi.bulkUpdateModality(ids, action.value), "sessions.bulk.modality"]
                : [() => sessionsApi.bulkResetBilling(ids), "sessions.bulk.reset_billing"];
          const result = await call();
          if (result.skipped > 0) toast.warning(t(`${prefix}.partial`, { updated: result.updated, skipped: result.skipped }));
          else toast.success(t(`${prefix}.success`, { count: result.updated }));
        }
        clear();
      } catch {
        const failure = { payment: "sessions.payment.update_error", tariff: "sessions.tariff.update_error", modality: "sessions.modality.update_error", reset: "sessions.actions.reset_billing_error" }[action.kind];
        toast.error(t(failure));
      }
    });
  };

  const sendEmail = () => {
    // The bar offers the send only for a selection: ticked rows, or all filtered ones.
    const ticked = selection.scope === "explicit";
    if (ticked && selection.selected.size === 0) return;
    void email.open({
      ...(ticked ? { sessionIds: [...selection.selected] } : { resolveIds: () => resolveIds(selection, readIds) }),
      sendMode: "single_email_per_patient",
      scope: ticked ? "explicit" : "all_filtered",
      excludedCount: selection.scope === "all_filtered" ? selection.excluded.size : 0,
      smtpConfigured: smtpReady,
    });
  };

  return { busy, run, sendEmail };
}
