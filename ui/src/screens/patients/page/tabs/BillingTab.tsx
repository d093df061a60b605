import { useQuery } from "@tanstack/react-query";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Alert, Button, DefinitionList, EmptyState, formatMoney, Skeleton, toast } from "../../../../components";
import { ReceiptIcon, SendIcon } from "../../../../components/icons";
import { invoicesApi, portalApi, sessionsApi } from "../../../../ipc/groups";
import { canDeposit, depositRequestFor } from "../../../../shared/portal/deposit";
import { usePortalDeposit } from "../../../../shared/portal/usePortalDeposit";
import { queryKeys } from "../../../../ipc/queryKeys";
import type { Patient } from "../../../../ipc/records";
import { useOnlineService } from "../../../../stores/accountStore";
import { useEmailAssistant } from "../../../../shared/email/EmailAssistant";
import { useBillingFlow, type BillingRow } from "../../../../shared/invoices/BillingFlow";
import { elidesBefore } from "../../../../i18n/frenchGrammar";
import { sendUncertain } from "../../../../shared/invoices/billability";
import { useResendGuard } from "../../../../shared/invoices/useResendGuard";
import { failureText } from "../../../../components/failureText";
import {
  collectPendingSessions,
  firstName,
  isPending,
  sessionListQuery,
  type BillingSummary,
  type SessionListItem,
} from "../model";
import { InvoiceCard } from "./InvoiceCard";

export function BillingTab({ patient, summary }: { patient: Patient; summary: ReturnType<typeof useQuery<BillingSummary>> }) {
  const { t } = useTranslation();
  const online = useOnlineService();
  const sessions = useQuery({
    queryKey: queryKeys.sessions.list({}, "date", "desc", 1, null, patient.id),
    queryFn: () => sessionsApi.list(sessionListQuery(patient.id, 1, 200)),
    // Read anew on opening, as the figures above are: both show the payments marked elsewhere.
    refetchOnMount: "always",
  });
  const undeposited = useQuery({
    queryKey: queryKeys.patientPortal.undeposited(String(patient.id)),
    queryFn: () => portalApi.listUndepositedSessions(patient.id),
    enabled: online,
  });
  const portal = usePortalDeposit();
  const listed = sessions.data?.items ?? [];
  // A send that may have reached the patient is not sent again with the others: its own card asks.
  const unsent = listed.filter((s) => s.invoice_number && s.email_status !== "sent" && !sendUncertain(s));
  const toDeposit = undeposited.data ?? [];

  // Billing goes through the prompt and the run of the road the settings choose.
  const flow = useBillingFlow();
  const asRow = (item: SessionListItem): BillingRow => ({ ...item, patient_email: patient.email ?? null });
  const [collecting, setCollecting] = useState(false);
  const billAll = async () => {
    setCollecting(true);
    try {
      // Oldest first, so that the numbers follow the sessions' dates.
      const pending = (await collectPendingSessions(patient.id)).sort((a, b) => a.date_start.localeCompare(b.date_start) || a.session_id - b.session_id);
      flow.start({ rows: pending.map(asRow) });
    } catch (error) {
      toast.error(failureText(error, t("patients.detail.billing.error_generate")));
    } finally {
      setCollecting(false);
    }
  };
  // Both sends go through the e-mail assistant, one e-mail per invoice.
  const email = useEmailAssistant();
  const resend = useResendGuard();
  const sendUnsent = () => void email.open({ sessionIds: unsent.map((u) => u.session_id), sendMode: "per_invoice" });
  const openInvoice = (id: number) => invoicesApi.openFile(id).catch((e) => toast.error(failureText(e, t("patients.detail.billing.error_open"))));
  const busy = flow.busy || collecting;
  const money = (value: number | undefined) => formatMoney(value ?? 0, "EUR");
  const s = summary.data;

  return (
    <div className="tv-patient-billing">
      {summary.isError ? (
        <Alert
          tone="error"
          action={
            <Button variant="outline" size="sm" onClick={() => void summary.refetch()}>
              {t("common.retry")}
            </Button>
          }
        >
          <p>{t("patients.detail.billing.error")}</p>
        </Alert>
      ) : (
        <DefinitionList
          layout="tiles"
          className="tv-patient-billing__kpis"
          testId="billing-kpis"
          items={(
            [
              ["invoiced", s ? money(s.invoiced_amount) : null, false],
              ["collected", s ? money(s.revenue_total) : null, false],
              ["pending", s ? money(s.invoiced_unpaid_amount) : null, (s?.invoiced_unpaid_amount ?? 0) > 0],
              ["to_bill", s ? String(s.sessions_to_bill ?? 0) : null, (s?.sessions_to_bill ?? 0) > 0],
            ] as Array<[string, string | null, boolean]>
          ).map(([key, value, warn]) => ({
            key,
            label: t(`patients.detail.billing.kpi.${key}`),
            value: value === null ? <Skeleton className="tv-kpi__placeholder" /> : value,
            tone: warn ? "warning" : "default",
            className: warn ? "tv-kpi tv-kpi--warning" : "tv-kpi",
            testId: `kpi-${key}`,
          }))}
        />
      )}
      <div className="tv-patient-billing__header">
        <h3 className="tv-patient-billing__title">{t("patients.detail.billing.invoices_title", { name: firstName(patient), elided: elidesBefore(firstName(patient)) ? "yes" : "no" })}</h3>
        <Button disabled={busy || (!listed.some(isPending) && !((s?.sessions_to_bill ?? 0) > 0))} onClick={() => void billAll()}>
          <ReceiptIcon aria-hidden="true" size={16} />
          {t("patients.detail.billing.header.bill_all")}
        </Button>
        <Button variant="outline" disabled={unsent.length === 0} title={unsent.length === 0 ? t("billing.send.empty_title") : undefined} onClick={sendUnsent}>
          <SendIcon aria-hidden="true" size={16} />
          {t("patients.detail.billing.header.send_unsent")}
        </Button>
        <Button
          variant="outline"
          data-testid="deposit-undeposited"
          disabled={!online || undeposited.isPending || toDeposit.length === 0}
          title={!online ? t("account.offline") : !undeposited.isPending && toDeposit.length === 0 ? t("billing.deposit.empty_title") : undefined}
          onClick={() => void portal.requestBulkDeposit([...toDeposit])}
        >
          {t("patients.detail.billing.header.deposit_undeposited")}
        </Button>
      </div>
      {sessions.isPending ? (
        <div className="tv-patient-billing__cards">{[0, 1, 2, 3].map((i) => <Skeleton key={i} className="tv-skeleton--card" />)}</div>
      ) : sessions.isError ? (
        <Alert tone="error">
          <p>{t("sessions.list.error")}</p>
        </Alert>
      ) : listed.length === 0 ? (
        <EmptyState size="sm" icon={<ReceiptIcon size={22} />} title={t("patients.detail.billing.empty")} />
      ) : (
        <div className="tv-patient-billing__cards">
          {listed.map((item) => (
            <InvoiceCard
              key={item.session_id}
              item={item}
              busy={busy}
              depositBusy={portal.confirming}
              onBill={() => flow.start({ rows: [asRow(item)] })}
              onOpen={() => void openInvoice(item.session_id)}
              onSend={() => resend.guard([item], () => void email.open({ sessionIds: [item.session_id], sendMode: "per_invoice" }))}
              onDeposit={() => {
                if (canDeposit(item)) void portal.requestDeposit(depositRequestFor({ ...item, patient_id: patient.id }));
              }}
            />
          ))}
        </div>
      )}
      {flow.element}
      {email.element}
      {resend.element}
      {portal.element}
    </div>
  );
}
