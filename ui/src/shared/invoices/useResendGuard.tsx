// A send of an invoice whose previous send may have reached the patient (the application stopped
// during it) asks first: sending twice is worse than checking the mail box.
import { useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { sendUncertain, type TransmissionFields } from "./billability";

export function useResendGuard(): { guard: (rows: readonly TransmissionFields[], send: () => void) => void; element: ReactNode } {
  const { t } = useTranslation();
  const [pending, setPending] = useState<(() => void) | null>(null);
  const guard = (rows: readonly TransmissionFields[], send: () => void) => {
    if (rows.some(sendUncertain)) setPending(() => send);
    else send();
  };
  const element = (
    <ConfirmDialog
      open={pending !== null}
      title={t("sessions.email_status.uncertain")}
      description={t("sessions.email_status.uncertain_confirm")}
      confirmLabel={t("sessions.actions.send_email")}
      cancelLabel={t("common.cancel")}
      onConfirm={() => {
        const send = pending;
        setPending(null);
        send?.();
      }}
      onCancel={() => setPending(null)}
    />
  );
  return { guard, element };
}
