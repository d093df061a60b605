// Every portal deposit goes through here: a preview, the confirmation dialog, then the deposit and
// its notification. One controller per screen; its dialog is `element`.
import { useQueryClient } from "@tanstack/react-query";
import { useCallback, useState } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "../../components";
import { toCommandError } from "../../ipc/errors";
import { portalApi } from "../../ipc/groups";
import { invalidateAfter } from "../../ipc/useCommandMutation";
import type { PortalDepositPlan } from "../../ipc/records";
import type { DepositRequest } from "./deposit";
import { PortalDepositDialog } from "./PortalDepositDialog";

type Pending = { kind: "single"; request: DepositRequest } | { kind: "bulk"; sessionIds: number[] };

export function usePortalDeposit() {
  const { t } = useTranslation();
  const queryClient = useQueryClient();
  const [open, setOpen] = useState(false);
  const [plan, setPlan] = useState<PortalDepositPlan | null>(null);
  const [pending, setPending] = useState<Pending | null>(null);
  const [confirming, setConfirming] = useState(false);

  const reset = useCallback(() => {
    setOpen(false);
    setPlan(null);
    setPending(null);
  }, []);

  const preview = useCallback(
    async (next: Pending, sessionIds: number[]) => {
      try {
        const previewed = await portalApi.previewDeposit(sessionIds);
        setPending(next);
        setPlan(previewed);
        setOpen(true);
      } catch {
        reset();
        toast.error(t("patients.detail.billing.invoice.portal_error"));
      }
    },
    [reset, t],
  );

  const requestDeposit = useCallback((request: DepositRequest) => preview({ kind: "single", request }, [request.sessionId]), [preview]);
  const requestBulkDeposit = useCallback((sessionIds: number[]) => preview({ kind: "bulk", sessionIds }, sessionIds), [preview]);

  const confirm = useCallback(async () => {
    if (!pending) return;
    setConfirming(true);
    try {
      if (pending.kind === "single") {
        const { patientId, pdfPath, invoiceRef, amountMinor, currency, sessionDate } = pending.request;
        const args = { patientId, pdfPath, invoiceRef, amountMinor, currency, sessionDate };
        await portalApi.uploadInvoice(args);
        toast.success(t("patients.detail.billing.invoice.portal_success"));
        void invalidateAfter(queryClient, "upload_portal_invoice");
      } else {
        const result = await portalApi.uploadInvoicesBulk(pending.sessionIds);
        if (result.failed > 0 || result.skipped > 0) {
          toast.warning(t("sessions.bulk.deposit.partial", { deposited: result.deposited, skipped: result.skipped, failed: result.failed }));
        } else {
          toast.success(t("sessions.bulk.deposit.success", { count: result.deposited }));
        }
        void invalidateAfter(queryClient, "upload_portal_invoices_bulk");
      }
      reset();
    } catch (error) {
      // The dialog keeps its plan, so that the practitioner can try again or cancel.
      toast.error(toCommandError(error).kind === "Unauthorized" ? t("patients.detail.portal_session_expired") : t("patients.detail.billing.invoice.portal_error"));
    } finally {
      setConfirming(false);
    }
  }, [pending, queryClient, reset, t]);

  const element = <PortalDepositDialog open={open} plan={plan} confirming={confirming} onConfirm={() => void confirm()} onCancel={reset} />;
  return { requestDeposit, requestBulkDeposit, confirm, cancel: reset, open, plan, confirming, element };
}
