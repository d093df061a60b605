import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/Button";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { Badge } from "../../components/pageBlocks";
import { useOnlineService } from "../../stores/accountStore";
import type { SessionListItem, TariffItem } from "../../ipc/records";
import { bulkStatuses, bulkTariffs, selectedCount, type Selection } from "../../shared/sessions/bulk";
import { tariffOptionLabel } from "../../shared/sessions/SessionFormFields";
import { ActionSelect } from "../../shared/sessions/ActionSelect";

export type BulkAction =
  | { kind: "payment"; value: string }
  | { kind: "tariff"; tariffId: number }
  | { kind: "modality"; value: string }
  | { kind: "status"; value: string }
  | { kind: "reset" }
  | { kind: "bill" }
  | { kind: "deposit" };

export interface SessionBulkBarProps {
  selection: Selection;
  total: number;
  rows: readonly SessionListItem[];
  tariffs: readonly TariffItem[];
  busy: boolean;
  onSelectAllFiltered: () => void;
  onClear: () => void;
  onAction: (action: BulkAction) => void;
  // Opens the e-mail assistant for the selection, or for the whole filtered list.
  onSendEmail?: () => void;
}

// The card above the session table: what is selected, and what to do with it.
export function SessionBulkBar({ selection, total, rows, tariffs, busy, onSelectAllFiltered, onClear, onAction, onSendEmail }: SessionBulkBarProps) {
  const { t, i18n } = useTranslation();
  const [confirmReset, setConfirmReset] = useState(false);
  // A build without online services offers no deposit: shown, disabled, with the reason.
  const online = useOnlineService();
  const count = selectedCount(selection, total);
  const explicit = selection.scope === "explicit";
  const off = count === 0 || busy;
  const picked = rows.filter((r) => explicit && selection.selected.has(r.session_id));
  const listed = bulkTariffs(selection, rows, tariffs);
  const tariffOptions: Array<[string, string, boolean?]> =
    listed.tariffs.length === 0 ? [["none", t("sessions.form.select_tariff"), true]] : listed.tariffs.map((x) => [String(x.id), tariffOptionLabel(x, i18n.language)]);
  return (
    <div className="tv-card tv-card--compact tv-session-bulk" data-tour-id="tour-sessions-bulk" data-testid="session-bulk-bar">
      <Badge variant="secondary">{t(explicit ? "sessions.selection.count" : "sessions.selection.count_filtered", { count })}</Badge>
      <span className="tv-session-bulk__scope" aria-live="polite">
        {explicit ? t("sessions.selection.scope_manual") : t("sessions.selection.scope_filtered", { total, excluded: selection.excluded.size })}
      </span>
      {explicit && (
        <Button variant="outline" size="sm" disabled={total === 0} onClick={onSelectAllFiltered}>
          {t("sessions.selection.select_all_filtered", { count: total })}
        </Button>
      )}
      <Button variant="ghost" size="sm" disabled={explicit && selection.selected.size === 0} onClick={onClear}>
        {t("sessions.selection.clear")}
      </Button>
      <ActionSelect
        label={t("sessions.bulk.action.payment")}
        disabled={off}
        options={[["paid", t("sessions.payment.paid")], ["unpaid", t("sessions.payment.unpaid")]]}
        onChoose={(value) => onAction({ kind: "payment", value })}
      />
      <ActionSelect label={t("sessions.bulk.action.tariff")} disabled={off} options={tariffOptions} onChoose={(v) => onAction({ kind: "tariff", tariffId: Number(v) })} />
      <ActionSelect
        label={t("sessions.bulk.action.modality")}
        disabled={off}
        options={[["in_person", t("sessions.modality.in_person")], ["remote", t("sessions.modality.remote")]]}
        onChoose={(value) => onAction({ kind: "modality", value })}
      />
      {explicit && (
        <ActionSelect
          label={t("sessions.bulk.action.status")}
          disabled={off}
          options={bulkStatuses(picked).map((s) => [s, t(`sessions.status.${s}`)])}
          onChoose={(value) => onAction({ kind: "status", value })}
        />
      )}
      <Button variant="outline" size="sm" disabled={off} onClick={() => onAction({ kind: "bill" })} data-testid="sessions-bulk-bill">
        {t("sessions.billing_prompt.bill_selection")}
      </Button>
      <Button
        variant="outline"
        size="sm"
        disabled={off || !online}
        title={!online ? t("account.offline") : count === 0 ? t("billing.deposit.empty_title") : undefined}
        onClick={() => onAction({ kind: "deposit" })}
        data-testid="sessions-bulk-deposit"
      >
        {t("sessions.actions.deposit_to_portal")}
      </Button>
      {onSendEmail && (
        // Never every filtered session by default: with nothing selected the send waits for a
        // selection, or for the explicit choice of all filtered sessions, which names their number.
        <Button
          variant="outline"
          size="sm"
          disabled={off}
          title={count === 0 ? t("sessions.actions.send_email_select_first") : undefined}
          onClick={onSendEmail}
          data-testid="sessions-bulk-email"
        >
          {t("sessions.actions.send_email")}
        </Button>
      )}
      <Button variant="outline" size="sm" disabled={off} onClick={() => setConfirmReset(true)}>
        {t("sessions.actions.reset_billing")}
      </Button>
      {listed.mixed && <p className="tv-session-bulk__warning">{t("sessions.bulk.tariff.mixed_warning")}</p>}
      <ConfirmDialog
        open={confirmReset}
        title={t("sessions.bulk.reset_billing.confirm_title")}
        description={t("sessions.bulk.reset_billing.confirm_desc", { count })}
        confirmLabel={t("sessions.actions.reset_billing")}
        cancelLabel={t("common.cancel")}
        confirming={busy}
        onConfirm={() => {
          setConfirmReset(false);
          onAction({ kind: "reset" });
        }}
        onCancel={() => setConfirmReset(false)}
      />
    </div>
  );
}
