import { useQuery } from "@tanstack/react-query";
import { useCallback, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { Alert, Button, PageHeader, SegmentedChoice } from "../../components";
import { ChevronLeftIcon, ChevronRightIcon, PlusIcon } from "../../components/icons";
import { patientsApi, settingsApi, tariffsApi } from "../../ipc/groups";
import { queryKeys } from "../../ipc/queryKeys";
import type { ExternalCalendarEventItem, SessionListItem } from "../../ipc/records";
import type { AgendaSearchParams } from "../../shared/search";
import { emptyForm } from "../../shared/sessions/model";
import { SessionFormDialog } from "../../shared/sessions/SessionFormDialog";
import { useSessionForm } from "../../shared/sessions/useSessionForm";
import { AgendaBulkBar } from "./AgendaBulkBar";
import { useAgendaPrefs } from "./AgendaDisplayCard";
import { inputStart, nextFreeQuarter, periodTitle, stepPeriod, ymd } from "./agendaGrid";
import { columnDays, DEFAULT_PREFS, sessionStart, type AgendaView } from "./agendaModel";
import { ConflictPanel } from "./ConflictPanel";
import { MonthGrid } from "./MonthGrid";
import { TimeGrid } from "./TimeGrid";
import { useAgendaPeriod } from "./useAgendaPeriod";
import { useSessionMoves } from "./useSessionMoves";
import "./agenda.css";

export { SYNCED_EVENT } from "./useAgendaPeriod";
// The duration a new session starts with: the session form's own default (tariffs carry none).
const NEW_SESSION_MINUTES = Number(emptyForm().durationMin);

// Empty lists that keep their identity, so that the grids drawn from them are not drawn again.
const NO_SESSIONS: SessionListItem[] = [];
const NO_EVENTS: ExternalCalendarEventItem[] = [];

// The agenda of the period its address names: the grid, the booking form on a slot, the moves on
// the grid and the bulk bar of the sessions picked.
export function AgendaPage({ search }: { search: AgendaSearchParams }) {
  const { t, i18n } = useTranslation();
  const locale = i18n.language.startsWith("en") ? "en-GB" : "fr-FR";
  const [selected, setSelected] = useState<ReadonlySet<number>>(new Set());

  const prefsQuery = useAgendaPrefs();
  const prefs = prefsQuery.data ?? DEFAULT_PREFS;

  const patients = useQuery({ queryKey: queryKeys.patients.list(""), queryFn: () => patientsApi.getAll() });
  const tariffs = useQuery({ queryKey: queryKeys.tariffs.all, queryFn: () => tariffsApi.list() });
  const methods = useQuery({ queryKey: queryKeys.settings.paymentMethods, queryFn: () => settingsApi.getPaymentMethods() });
  const form = useSessionForm({
    patients: Array.isArray(patients.data) ? patients.data : [],
    tariffs: Array.isArray(tariffs.data) ? tariffs.data : undefined,
  });

  const { view, showCancelled, current, period, go, setShowCancelled, sessionsQuery, eventsQuery } = useAgendaPeriod(search, i18n.language, form.dialogOpen);
  const { applyMove, question } = useSessionMoves();

  const loaded: SessionListItem[] = Array.isArray(sessionsQuery.data) ? sessionsQuery.data : NO_SESSIONS;
  const sessions = useMemo(() => (showCancelled ? loaded : loaded.filter((s) => s.status !== "cancelled")), [loaded, showCancelled]);
  const inPeriod = sessions.filter((s) => {
    const start = sessionStart(s.date_start);
    return start !== null && start >= period.start && start <= period.end;
  });
  // An empty reply is the empty list the grid already has: the period's late events answer draws nothing again.
  const events: ExternalCalendarEventItem[] = Array.isArray(eventsQuery.data) && eventsQuery.data.length > 0 ? eventsQuery.data : NO_EVENTS;
  const days = useMemo(() => columnDays(view, current, prefs.showWeekends), [view, current, prefs.showWeekends]);

  // The session form opens on the slot: the form starts empty, then takes the slot's start.
  const { handleAdd, handleEdit, setForm } = form;
  const openAt = useCallback(
    (start: Date) => {
      handleAdd();
      setForm((f) => ({ ...f, dateStart: inputStart(start), durationMin: String(NEW_SESSION_MINUTES) }));
    },
    [handleAdd, setForm],
  );
  const addNow = () => {
    const spans = sessions.flatMap((s) => {
      const start = sessionStart(s.date_start);
      return start && s.status !== "cancelled" ? [{ start: start.getTime(), end: start.getTime() + s.duration_min * 60000 }] : [];
    });
    openAt(nextFreeQuarter(new Date(), spans, NEW_SESSION_MINUTES));
  };

  const onSession = useCallback(
    (id: number, additive: boolean) => {
      if (!additive) {
        void handleEdit(id);
        return;
      }
      setSelected((prev) => {
        const next = new Set(prev);
        if (next.has(id)) next.delete(id);
        else next.add(id);
        return next;
      });
    },
    [handleEdit],
  );
  const openDay = useCallback((d: Date) => go({ view: "day", date: d }), [go]);

  // What lies under the grid is the same for every period: a switch does not draw it again.
  const below = useMemo(
    () => (
      <>
        <ul className="tv-agenda-legend" aria-label={t("agenda.legend")} data-testid="agenda-legend">
          {["to_do", "completed", "cancelled", "no_show"].map((status) => (
            <li key={status}>
              <span className={`tv-agenda-legend__swatch tv-agenda-session--${status}`} aria-hidden="true" />
              {t(`sessions.status.${status}`)}
            </li>
          ))}
          {["paid", "unpaid"].map((payment) => (
            <li key={payment}>
              <span className={`tv-agenda-legend__stripe tv-agenda-legend__stripe--${payment}`} aria-hidden="true" />
              {t(`sessions.payment.${payment}`)}
            </li>
          ))}
        </ul>
        <p className="tv-agenda-hint tv-muted">{t("agenda.keyboard_hint")}</p>
        <ConflictPanel />
      </>
    ),
    [t],
  );

  const written = periodTitle(view, current, locale, prefs.showWeekends);
  const title = written.charAt(0).toUpperCase() + written.slice(1);
  const empty = sessionsQuery.isSuccess && inPeriod.length === 0 && events.length === 0;

  return (
    <section className="tv-page" data-testid="page-agenda" data-view={view} data-date={ymd(current)}>
      <PageHeader
        title={t("sidebar.agenda")}
        description={
          <span className="tv-agenda-title" data-testid="agenda-title">
            {title}
          </span>
        }
        actions={
          <div className="tv-agenda-toolbar">
            <Button variant="outline" data-testid="agenda-today" onClick={() => go({ date: new Date() })}>
              {t("agenda.today")}
            </Button>
            <Button variant="ghost" size="icon" aria-label={t("agenda.previous")} title={t("agenda.previous")} data-testid="agenda-prev" onClick={() => go({ date: stepPeriod(view, current, -1) })}>
              <ChevronLeftIcon size={16} />
            </Button>
            <Button variant="ghost" size="icon" aria-label={t("agenda.next")} title={t("agenda.next")} data-testid="agenda-next" onClick={() => go({ date: stepPeriod(view, current, 1) })}>
              <ChevronRightIcon size={16} />
            </Button>
            <SegmentedChoice<AgendaView>
              label={t("agenda.view.label")}
              value={view}
              onChange={(v) => go({ view: v })}
              options={[
                { value: "day", label: t("agenda.view.day") },
                { value: "week", label: t("agenda.view.week") },
                { value: "month", label: t("agenda.view.month") },
              ]}
            />
            <label className="tv-check tv-agenda-toolbar__cancelled">
              <input
                type="checkbox"
                data-testid="agenda-show-cancelled"
                checked={showCancelled}
                onChange={(e) => setShowCancelled(e.target.checked)}
              />
              {t("agenda.show_cancelled")}
            </label>
            <Button data-testid="agenda-add" onClick={addNow}>
              <PlusIcon size={16} aria-hidden="true" />
              {t("agenda.add")}
            </Button>
          </div>
        }
      />
      {sessionsQuery.isError ? (
        <Alert
          tone="error"
          title={t("agenda.load_error")}
          action={
            <Button variant="outline" data-testid="agenda-retry" onClick={() => void sessionsQuery.refetch()}>
              {t("common.retry")}
            </Button>
          }
        />
      ) : null}
      {sessionsQuery.isPending ? (
        <p className="tv-agenda-empty" role="status" data-testid="agenda-loading">
          {t("agenda.loading")}
        </p>
      ) : null}
      {empty ? (
        <p className="tv-agenda-empty" data-testid="agenda-empty">
          {t("agenda.empty")}
        </p>
      ) : null}
      {selected.size > 0 ? (
        <div className="tv-agenda-selection">
          <AgendaBulkBar
            picked={loaded.filter((s) => selected.has(s.session_id))}
            tariffs={Array.isArray(tariffs.data) ? tariffs.data : []}
            patients={Array.isArray(patients.data) ? patients.data : []}
            onClear={() => setSelected(new Set())}
            onDone={() => setSelected(new Set())}
          />
        </div>
      ) : null}
      {view === "month" ? (
        <MonthGrid month={current} sessions={sessions} locale={locale} selected={selected} onDay={openDay} onSession={onSession} />
      ) : (
        <TimeGrid
          days={days}
          sessions={sessions}
          events={events}
          prefs={prefs}
          locale={locale}
          selected={selected}
          onSlot={openAt}
          onSession={onSession}
          onMove={applyMove}
        />
      )}
      {below}
      <SessionFormDialog state={form} paymentMethods={Array.isArray(methods.data) ? methods.data : []} />
      {question}
    </section>
  );
}

