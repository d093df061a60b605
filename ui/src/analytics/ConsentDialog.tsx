import { useTranslation } from "react-i18next";
import { Button } from "../components/Button";
import { DialogFooter } from "../components/DialogFooter";
import { Modal } from "../components/Modal";

export interface ConsentDialogProps {
  open: boolean;
  onAccept: () => void;
  // Also any other way of closing: a dismissed question is a refusal.
  onDecline: () => void;
}

export function ConsentDialog({ open, onAccept, onDecline }: ConsentDialogProps) {
  const { t } = useTranslation();
  return (
    <Modal
      open={open}
      size="md"
      title={t("telemetry.consent.title")}
      onClose={onDecline}
      footer={
        <DialogFooter>
          <Button variant="outline" onClick={onDecline}>
            {t("telemetry.consent.decline")}
          </Button>
          <Button onClick={onAccept}>{t("telemetry.consent.accept")}</Button>
        </DialogFooter>
      }
    >
      <p>{t("telemetry.consent.body")}</p>
      <p>{t("telemetry.consent.body_secondary")}</p>
    </Modal>
  );
}
