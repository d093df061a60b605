import { useQuery } from "@tanstack/react-query";
import { useTranslation } from "react-i18next";
import { Badge, Card, DefinitionList, formatDate, formatMoney, formatTime, StatusPill, type Tone } from "../../../../components";
import { HistoryIcon, ShieldIcon } from "../../../../components/icons";
import { tariffsApi } from "../../../../ipc/groups";
import { queryKeys } from "../../../../ipc/queryKeys";
import type { Patient } from "../../../../ipc/records";
import { addressLine, frequencyDays, type TimelineItem } from "../model";

const STATUS_KEYS: Record<string, string> = { completed: "completed", cancelled: "cancelled", no_show: "no_show" };
const STATUS_TONES: Record<string, Tone> = { completed: "success", cancelled: "neutral", no_show: "danger", to_do: "info" };

export function OverviewTab({ patient, items, remaining, onOpen }: { patient: Patient; items: TimelineItem[]; remaining: number; onOpen: (id: number) => void }) {
  const { t } = useTranslation();
  const tariffs = useQuery({ queryKey: queryKeys.tariffs.all, queryFn: () => tariffsApi.list() });
  const empty = t("patients.overview.summary.empty_value");
  const oldest = items.length ? formatDate(items[items.length - 1].date_start) : "";
  const days = frequencyDays(items);
  const tariff = patient.default_tariff_id == null ? undefined : (tariffs.data ?? []).find((x) => x.id === patient.default_tariff_id);
  const quota = Number(patient.mutuelle_sessions ?? 0);
  const address = addressLine(patient);
  const notes = patient.notes?.trim() ?? "";
  return (
    <div className="tv-patient-overview">
      <Card data-tour-id="tour-patient-timeline" className="tv-patient-overview__history">
        <h3 className="tv-card__title">{t("patients.overview.history.title")}</h3>
        {items.length === 0 ? (
          <p className="tv-muted tv-patient-overview__empty">
            <HistoryIcon aria-hidden="true" size={18} />
            {t("patients.overview.history.empty")}
          </p>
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
                    <StatusPill dot size="sm" tone={STATUS_TONES[STATUS_KEYS[s.status ?? ""] ?? "to_do"]}>
                      {t(`patients.overview.status.${STATUS_KEYS[s.status ?? ""] ?? "to_do"}`)}
                    </StatusPill>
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
        <p className="tv-patient-overview__prose">{items.length ? t("patients.overview.summary.prose", { date: oldest, count: items.length }) : empty}</p>
        <DefinitionList
          items={[
            { key: "first", label: t("patients.overview.summary.first_session"), value: oldest || empty },
            {
              key: "frequency",
              label: t("patients.overview.summary.frequency"),
              value: days === null ? empty : t("patients.overview.summary.frequency_value", { days }),
              valueTestId: "summary-frequency",
            },
            { key: "tariff", label: t("patients.overview.summary.tariff"), value: tariff && tariff.amount != null ? formatMoney(tariff.amount, "EUR") : empty },
            {
              key: "mutuelle",
              label: t("patients.overview.summary.mutuelle"),
              value: quota > 0 ? t("patients.overview.summary.mutuelle_value", { remaining, total: quota }) : t("patients.overview.summary.mutuelle_none"),
              valueTestId: "summary-mutuelle",
            },
            { key: "address", label: t("patients.overview.summary.address"), value: address || empty, valueTestId: "summary-address" },
          ]}
        />
        {notes !== "" && (
          <div className="tv-patient-overview__notes" data-testid="summary-notes">
            <h4 className="tv-field-label">{t("patients.overview.summary.notes")}</h4>
            <p>{notes}</p>
          </div>
        )}
        <p className="tv-muted tv-patient-overview__encrypted">
          <ShieldIcon aria-hidden="true" size={16} />
          {t("patients.overview.summary.encrypted")}
        </p>
      </Card>
    </div>
  );
}
