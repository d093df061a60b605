import { useQuery } from "@tanstack/react-query";
import { useTranslation } from "react-i18next";
import { Badge, Card, formatDate, formatMoney, formatTime } from "../../../../components";
import { tariffsApi } from "../../../../ipc/groups";
import { queryKeys } from "../../../../ipc/queryKeys";
import type { Patient } from "../../../../ipc/records";
import { frequencyDays, type TimelineItem } from "../model";

const STATUS_KEYS: Record<string, string> = { completed: "completed", cancelled: "cancelled", no_show: "no_show" };

export function OverviewTab({ patient, items, remaining, onOpen }: { patient: Patient; items: TimelineItem[]; remaining: number; onOpen: (id: number) => void }) {
  const { t } = useTranslation();
  const tariffs = useQuery({ queryKey: queryKeys.tariffs.all, queryFn: () => tariffsApi.list() });
  const empty = t("patients.overview.summary.empty_value");
  const oldest = items.length ? formatDate(items[items.length - 1].date_start) : "";
  const days = frequencyDays(items);
  const tariff = patient.default_tariff_id == null ? undefined : (tariffs.data ?? []).find((x) => x.id === patient.default_tariff_id);
  const quota = Number(patient.mutuelle_sessions ?? 0);
  return (
    <div className="tv-patient-overview">
      <Card data-tour-id="tour-patient-timeline" className="tv-patient-overview__history">
        <h3 className="tv-card__title">{t("patients.overview.history.title")}</h3>
        {items.length === 0 ? (
          <p className="tv-muted">{t("patients.overview.history.empty")}</p>
        ) : (
          <table className="tv-table" data-testid="patient-history">
            <thead>
              <tr>
                {["date", "modality", "status", "payment"].map((c) => <th key={c}>{t(`patients.overview.history.col.${c}`)}</th>)}
              </tr>
            </thead>
            <tbody>
              {items.map((s) => (
                <tr key={s.session_id}>
                  <td>
                    <button type="button" className="tv-link" onClick={() => onOpen(s.session_id)}>
                      {formatDate(s.date_start)} · {formatTime(s.date_start)} · {t("patients.overview.history.duration", { minutes: s.duration_min })}
                    </button>
                  </td>
                  <td><Badge variant="outline">{t(s.modality === "remote" ? "patients.overview.modality.remote" : "patients.overview.modality.in_person")}</Badge></td>
                  <td>
                    <Badge className={`tv-status--${STATUS_KEYS[s.status ?? ""] ?? "to_do"}`}>
                      {t(`patients.overview.status.${STATUS_KEYS[s.status ?? ""] ?? "to_do"}`)}
                    </Badge>
                  </td>
                  <td><Badge variant="muted">{t(s.payment_status === "paid" ? "patients.overview.payment.paid" : "patients.overview.payment.unpaid")}</Badge></td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </Card>
      <Card className="tv-patient-overview__summary" data-testid="patient-summary">
        <h3 className="tv-card__title">{t("patients.overview.summary.title")}</h3>
        <p>{items.length ? t("patients.overview.summary.prose", { date: oldest, count: items.length }) : empty}</p>
        <dl>
          <dt>{t("patients.overview.summary.first_session")}</dt>
          <dd>{oldest || empty}</dd>
          <dt>{t("patients.overview.summary.frequency")}</dt>
          <dd data-testid="summary-frequency">{days === null ? empty : t("patients.overview.summary.frequency_value", { days })}</dd>
          <dt>{t("patients.overview.summary.tariff")}</dt>
          <dd>{tariff && tariff.amount != null ? formatMoney(tariff.amount, "EUR") : empty}</dd>
          <dt>{t("patients.overview.summary.mutuelle")}</dt>
          <dd data-testid="summary-mutuelle">
            {quota > 0 ? t("patients.overview.summary.mutuelle_value", { remaining, total: quota }) : t("patients.overview.summary.mutuelle_none")}
          </dd>
        </dl>
        <p className="tv-muted">{t("patients.overview.summary.encrypted")}</p>
      </Card>
    </div>
  );
}
