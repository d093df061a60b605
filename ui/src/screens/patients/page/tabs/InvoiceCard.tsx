import { useMemo } from "react";
import { useTranslation } from "react-i18next";
import { Button, Card, formatDate, formatMinorAmount, formatTime, MISSING, StatusPill } from "../../../../components";
import { useOnlineService } from "../../../../stores/accountStore";
import { isTransmitted, sendUncertain, sessionBillability } from "../../../../shared/invoices/billability";
import { invoiceState, isPending, type InvoiceState, type SessionListItem } from "../model";

const TONE: Record<InvoiceState, "success" | "warning" | "neutral"> = {
  to_bill: "neutral",
  invoiced: "warning",
  invoiced_paid: "success",
  sent_unpaid: "warning",
  sent_paid: "success",
};

export function InvoiceCard({
  item, busy, depositBusy, onBill, onOpen, onSend, onDeposit,
}: { item: SessionListItem; busy: boolean; depositBusy: boolean; onBill: () => void; onOpen: () => void; onSend: () => void; onDeposit: () => void }) {
  const { t } = useTranslation();
  const online = useOnlineService();
  const currency = item.currency || "EUR";
  const status = invoiceState(item);
  const sent = item.email_status === "sent";
  const meta = useMemo(() => `${formatDate(item.date_start)} · ${formatTime(item.date_start)}`, [item.date_start]);
  return (
    <Card className="tv-invoice-card" data-testid={`invoice-card-${item.session_id}`}>
      <div className="tv-invoice-card__top">
        <strong>{item.invoice_number ?? t("patients.detail.billing.invoice.to_bill_number")}</strong>
        <StatusPill dot size="sm" tone={TONE[status]}>
          {t(`patients.detail.billing.invoice.status.${status}`)}
        </StatusPill>
      </div>
      <p className="tv-invoice-card__amount">{item.tariff_amount_minor == null ? MISSING : formatMinorAmount(item.tariff_amount_minor, currency)}</p>
      <p className="tv-muted">{t("patients.detail.billing.invoice.session_meta", { date: meta })}</p>
      <p className={sendUncertain(item) ? "tv-invoice-card__uncertain" : "tv-muted"}>
        {sendUncertain(item)
          ? t("sessions.email_status.uncertain")
          : sent
            ? `${t("patients.detail.billing.invoice.email_sent")}${item.email_sent_at ? ` · ${formatDate(item.email_sent_at)}` : ""}`
            : t("patients.detail.billing.invoice.email_not_sent")}
      </p>
      <div className="tv-invoice-card__actions">
        {isPending(item) ? (
          // Upcoming sessions and sessions with nothing to bill are not offered.
          ["billable", "not_marked_held"].includes(sessionBillability(item)) && (
            <Button size="sm" disabled={busy} onClick={onBill}>{t("patients.detail.billing.invoice.action.bill")}</Button>
          )
        ) : (
          <>
            <Button size="sm" variant="outline" disabled={busy} onClick={onOpen}>{t("patients.detail.billing.invoice.action.open")}</Button>
            <Button size="sm" variant="outline" disabled={busy} onClick={onSend}>
              {t(sent ? "patients.detail.billing.invoice.action.resend" : "patients.detail.billing.invoice.action.send")}
            </Button>
            {!isTransmitted(item) && (
              <Button size="sm" variant="outline" disabled={busy} onClick={onBill}>{t("patients.detail.billing.invoice.action.regenerate")}</Button>
            )}
            {item.invoice_file_path && (
              <>
                <Button
                  size="sm"
                  variant="outline"
                  data-testid={`send-to-portal-${item.session_id}`}
                  disabled={!online || busy || depositBusy || currency !== "EUR"}
                  title={!online ? t("account.offline") : currency !== "EUR" ? t("patients.portal.deposit.non_eur_unavailable") : undefined}
                  onClick={onDeposit}
                >
                  {t("patients.detail.billing.invoice.action.send_to_portal")}
                </Button>
                {online && currency !== "EUR" && <span className="tv-muted">{t("patients.portal.deposit.non_eur_unavailable")}</span>}
              </>
            )}
          </>
        )}
      </div>
    </Card>
  );
}
