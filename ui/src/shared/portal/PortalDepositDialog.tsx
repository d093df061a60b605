import { useTranslation } from "react-i18next";
import { Alert, DialogFooter, Modal } from "../../components";
import type { PortalDepositPlan } from "../../ipc/records";

export function PortalDepositDialog({
  open,
  plan,
  confirming,
  onConfirm,
  onCancel,
}: {
  open: boolean;
  plan: PortalDepositPlan | null;
  confirming: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}) {
  const { t } = useTranslation();
  const spaces = plan?.spaces_to_create ?? 0;
  const firstNew = plan?.patients.find((p) => p.will_create_space)?.patient_name ?? "";
  return (
    <Modal
      open={open}
      size="sm"
      title={t("invoice.portal_deposit.confirm.title")}
      onClose={onCancel}
      footer={
        <DialogFooter
          cancelLabel={t("common.cancel")}
          confirmLabel={t("invoice.portal_deposit.confirm.action")}
          onCancel={onCancel}
          onConfirm={onConfirm}
          submitting={confirming}
        />
      }
    >
      <div data-testid="portal-deposit-dialog">
        <p>{t("invoice.portal_deposit.confirm.counts", { deposits: plan?.deposit_count ?? 0, spaces })}</p>
        {spaces > 0 && (
          <Alert tone="info">
            {spaces === 1
              ? t("invoice.portal_deposit.confirm.space_created_one", { name: firstNew })
              : t("invoice.portal_deposit.confirm.space_created_many", { count: spaces })}
          </Alert>
        )}
        <Alert tone="warning">{t("invoice.immutability.notice")}</Alert>
      </div>
    </Modal>
  );
}
