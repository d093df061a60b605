import { useTranslation } from "react-i18next";
import { Badge, Button, toast } from "../../components";
import { sessionsApi } from "../../ipc/groups";
import { useCommandMutation } from "../../ipc/useCommandMutation";
import type { PatientListItem, SessionListItem, TariffItem } from "../../ipc/records";
import { bulkStatuses, bulkTariffs, tariffForStatus } from "../../shared/sessions/bulk";
import { ActionSelect } from "../../shared/sessions/ActionSelect";
import { rowInput } from "../../shared/sessions/model";
import { tariffOptionLabel } from "../../shared/sessions/SessionFormFields";

// The sessions picked with Ctrl-click, changed together by the session list's own commands and texts.
export function AgendaBulkBar({
  picked,
  tariffs,
  patients,
  onDone,
  onClear,
}: {
  picked: readonly SessionListItem[];
  tariffs: readonly TariffItem[];
  patients: readonly PatientListItem[];
  onDone: () => void;
  onClear: () => void;
}) {
  const { t, i18n } = useTranslation();
  const ids = picked.map((s) => s.session_id);
  const listed = bulkTariffs({ scope: "explicit", selected: new Set(ids), excluded: new Set() }, picked, tariffs);
  const tariffOptions: Array<[string, string, boolean?]> =
    listed.tariffs.length === 0 ? [["none", t("sessions.form.select_tariff"), true]] : listed.tariffs.map((x) => [String(x.id), tariffOptionLabel(x, i18n.language)]);

  const change = useCommandMutation(({ work }: { work: () => Promise<void>; failure: string }) => work(), {
    onSuccess: () => onDone(),
    onError: (_error, { failure }) => toast.error(t(failure)),
  });
  const run = (work: () => Promise<void>, failure: string) => change.mutate({ work, failure });
  const busy = change.isPending;
  const counted = (prefix: string, result: { updated: number; skipped: number }) => {
    if (result.skipped > 0) toast.warning(t(`${prefix}.partial`, { updated: result.updated, skipped: result.skipped }));
    else toast.success(t(`${prefix}.success`, { count: result.updated }));
  };

  return (
    <div className="tv-card tv-card--compact tv-session-bulk" data-testid="agenda-bulk-bar">
      <Badge variant="secondary">{t("agenda.selection.count", { count: ids.length })}</Badge>
      <Button variant="ghost" size="sm" onClick={onClear}>
        {t("agenda.selection.clear")}
      </Button>
      <ActionSelect
        label={t("sessions.bulk.action.payment")}
        disabled={busy}
        options={[["paid", t("sessions.payment.paid")], ["unpaid", t("sessions.payment.unpaid")]]}
        onChoose={(value) =>
          run(async () => {
            await sessionsApi.updatePaymentStatus(ids, value);
            toast.success(t("sessions.bulk.payment.success", { count: ids.length }));
          }, "sessions.payment.update_error")
        }
      />
      <ActionSelect
        label={t("sessions.bulk.action.tariff")}
        disabled={busy}
        options={tariffOptions}
        onChoose={(v) => run(async () => counted("sessions.bulk.tariff", await sessionsApi.bulkUpdateTariff(ids, Number(v))), "sessions.tariff.update_error")}
      />
      <ActionSelect
        label={t("sessions.bulk.action.modality")}
        disabled={busy}
        options={[["in_person", t("sessions.modality.in_person")], ["remote", t("sessions.modality.remote")]]}
        onChoose={(value) => run(async () => counted("sessions.bulk.modality", await sessionsApi.bulkUpdateModality(ids, value)), "sessions.modality.update_error")}
      />
      <ActionSelect
        label={t("sessions.bulk.action.status")}
        disabled={busy}
        options={bulkStatuses(picked).map((s) => [s, t(`sessions.status.${s}`)])}
        onChoose={(value) =>
          run(async () => {
            const results = await Promise.allSettled(
              picked.map((r) =>
                sessionsApi.update(rowInput(r, { status: value, tariff_id: tariffForStatus(r, value, tariffs, patients.find((p) => p.id === r.patient_id)) })),
              ),
            );
            const failed = results.filter((r) => r.status === "rejected").length;
            if (failed > 0) toast.warning(t("sessions.bulk.status.partial", { count: failed }));
            else toast.success(t("sessions.bulk.status.success", { count: picked.length }));
          }, "sessions.bulk.status.partial")
        }
      />
      {listed.mixed && <p className="tv-session-bulk__warning">{t("sessions.bulk.tariff.mixed_warning")}</p>}
    </div>
  );
}
