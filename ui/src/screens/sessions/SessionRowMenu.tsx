import { useTranslation } from "react-i18next";
import { ActionMenu } from "../../components/ActionMenu";
import { EditIcon, FileTextIcon, ReceiptIcon, SendIcon, TrashIcon } from "../../components/icons";
import { toast } from "../../components/toast";
import { invoicesApi } from "../../ipc/groups";
import type { SessionListItem } from "../../ipc/records";
import { hasInvoice } from "../../ipc/recordRules";
import { useOnlineService } from "../../stores/accountStore";
import { canDeposit, isEuro } from "../../shared/portal/deposit";
import { isTransmitted, sessionBillability } from "../../shared/invoices/billability";
import { isBilled } from "../../shared/sessions/model";

// What a row's controls hand to the page: the detail page, the billing, e-mail and portal flows,
// and the session dialog.
export interface SessionRowActions {
  open: (id: number) => void;
  bill: (row: SessionListItem) => void;
  email: (row: SessionListItem) => void;
  // The sessions whose e-mail send is being prepared.
  emailOpening: ReadonlySet<number>;
  deposit: (row: SessionListItem) => void;
  edit: (id: number) => void;
  remove: (id: number) => void;
}

// The row's "more" menu: billing, the invoice, the portal and e-mail, editing and deletion.
export function SessionRowMenu({ row, actions }: { row: SessionListItem; actions: SessionRowActions }) {
  const { t } = useTranslation();
  const online = useOnlineService();
  const billed = isBilled(row);
  // Offered: billing a session the rule allows, generating again an invoice never transmitted.
  const canBill = billed ? !isTransmitted(row) : ["billable", "not_marked_held"].includes(sessionBillability(row));
  const editRow = () => {
    if (billed) toast.error(t("sessions.actions.edit_invoiced_locked"));
    else actions.edit(row.session_id);
  };
  return (
    <ActionMenu
      label={t("sessions.actions.more")}
      items={[
        ...(canBill
          ? [
              {
                label: t(billed ? "sessions.actions.regenerate_invoice" : "sessions.actions.bill"),
                icon: ReceiptIcon,
                onSelect: () => actions.bill(row),
              },
            ]
          : []),
        ...(billed
          ? [
              {
                label: t("sessions.actions.open_invoice"),
                icon: FileTextIcon,
                onSelect: () => void invoicesApi.openFile(row.session_id).catch(() => toast.error(t("sessions.actions.open_invoice_error"))),
              },
            ]
          : []),
        ...(canDeposit(row)
          ? [
              {
                label: t("sessions.actions.deposit_to_portal"),
                icon: SendIcon,
                disabled: !online || !isEuro(row.currency),
                note: !online ? t("account.offline") : isEuro(row.currency) ? undefined : t("patients.portal.deposit.non_eur_unavailable"),
                onSelect: () => actions.deposit(row),
              },
            ]
          : []),
        ...(hasInvoice(row)
          ? [
              {
                label: t(actions.emailOpening.has(row.session_id) ? "sessions.actions.sending_email" : "sessions.actions.send_email"),
                icon: SendIcon,
                disabled: actions.emailOpening.has(row.session_id),
                onSelect: () => actions.email(row),
              },
            ]
          : []),
        { label: t("sessions.actions.edit"), icon: EditIcon, disabled: billed, onSelect: editRow },
        { label: t("sessions.actions.delete"), icon: TrashIcon, destructive: true, disabled: billed, onSelect: () => actions.remove(row.session_id) },
      ]}
    />
  );
}
