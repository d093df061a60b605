// Every portal deposit goes through here: a preview, the confirmation dialog, then the deposit and
// its notification. One controller per screen; its dialog is `element`.
import { useCallback, useState } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "../../components";
import { toCommandError } from "../../ipc/errors";
import { portalApi } from "../../ipc/groups";
import { useCommandMutation } from "../../ipc/useCommandMutation";
import type { PortalDepositPlan } from "../../ipc/records";
import type { DepositRequest } from "./deposit";
import { PortalDepositDialog } from "./PortalDepositDialog";

type Pending = { kind: "single"; request: DepositRequest } | { kind: "bulk"; sessionIds: number[] };

export function usePortalDeposit() {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [plan, setPlan] = useState<PortalDepositPlan | null>(null);
  const [pending, setPending] = useState<Pending | null>(null);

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

  const deposit = useCommandMutation(
    async (chosen: Pending) => {
      if (chosen.kind === "single") {
        const { patientId, pdfPath, invoiceRef, amountMinor, currency, sessionDate } = chosen.request;
        await portalApi.uploadInvoice({ patientId, pdfPath, invoiceRef, amountMinor, currency, sessionDate });
        toast.success(t("patients.detail.billing.invoice.portal_success"));
      } else {
        const result = await portalApi.uploadInvoicesBulk(chosen.sessionIds);
        if (result.failed > 0 || result.skipped > 0) {
          toast.warning(t("sessions.bulk.deposit.partial", { deposited: result.deposited, skipped: result.skipped, failed: result.failed }));
        } else {
          toast.success(t("sessions.bulk.deposit.success", { count: result.deposited }));
        }
      }
    },
    {
      onSuccess: () => reset(),
      // The dialog keeps its plan, so that the practitioner can try again or cancel.
      onError: (error) =>
        toast.error(toCommandError(error).kind === "Unauthorized" ? t("patients.detail.portal_session_expired") : t("patients.detail.billing.invoice.portal_error")),
    },
  );
  const confirming = deposit.isPending;
  const { mutateAsync: depositAsync } = deposit;
  const confirm = useCallback(async () => {
    if (pending) await depositAsync(pending).catch(() => undefined);
  }, [pending, depositAsync]);

  const element = <PortalDepositDialog open={open} plan={plan} confirming={confirming} onConfirm={() => void confirm()} onCancel={reset} />;
  return { requestDeposit, requestBulkDeposit, confirm, cancel: reset, open, plan, confirming, element };
}
