import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useNavigate, useSearch } from "@tanstack/react-router";
import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, PageHeader, SegmentedChoice } from "../../components";
import { ChevronLeftIcon, ChevronRightIcon } from "../../components/icons";
import { calendarApi, patientsApi, sessionsApi, settingsApi, tariffsApi } from "../../ipc/groups";
import { queryKeys } from "../../ipc/queryKeys";
import type { ExternalCalendarEventItem, SessionListItem } from "../../ipc/records";
import { listen } from "../../ipc/shell";
import { SessionFormDialog } from "../sessions/SessionFormDialog";
import { useSessionForm } from "../sessions/useSessionForm";
import {
  addDays,
  allDayChips,
  columnDays,
  DEFAULT_PREFS,
  HOUR_HEIGHT,
  periodOf,
  range,
  readPrefs,
  sameDay,
  sessionStart,
  sharesWithEvent,
  timedBlocks,
  tint,
  type AgendaPrefs,
  type AgendaView,
} from "./agendaModel";
import { ConflictPanel } from "./ConflictPanel";
import "./agenda.css";

export const SYNCED_EVENT = "calendar-sync://synced";
const ymd = (d: Date) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;

function DayColumn({
  day,
  sessions,
  events,
  prefs,
  onSession,
}: {
  day: Date;
  sessions: SessionListItem[];
  events: ExternalCalendarEventItem[];
  prefs: AgendaPrefs;
  onSession: (id: number) => void;
}) {
  const daySessions = sessions.filter((s) => {
    const start = sessionStart(s.date_start);
    return start !== null && sameDay(start, day);
  });
  const blocks = timedBlocks(day, events, daySessions, prefs);
  const colours = tint(prefs.externalEventColor);
  const hours = Math.max(1, prefs.endHour - prefs.startHour);
  return (
    <div className="tv-agenda-column" data-testid="agenda-column" data-day={ymd(day)} style={{ height: hours * HOUR_HEIGHT }}>
      {daySessions.map((s) => {
        const start = sessionStart(s.date_start)!;
        const half = sharesWithEvent(s, blocks);
        if (half && s.status === "cancelled") return null;
        const top = (((start.getHours() - prefs.startHour) * 60 + start.getMinutes()) / 60) * HOUR_HEIGHT;
        const end = new Date(start.getTime() + s.duration_min * 60000);
        return (
          <button
            type="button"
            key={s.session_id}
            className="tv-agenda-session"
            data-testid="agenda-session"
            data-status={s.status}
            style={{ top, height: Math.max((s.duration_min / 60) * HOUR_HEIGHT, 22), width: half ? "calc(50% - 4px)" : undefined }}
            onClick={() => onSession(s.session_id)}
          >
            <span>{s.patient_display_name}</span> <span className="tv-agenda-session__time">{range(start, end)}</span>
          </button>
        );
      })}
      {blocks.map((b) => (
        <div
          key={b.event.id}
          className="tv-agenda-external"
          data-testid="agenda-external-event"
          data-half={b.rightHalf ? "right" : "full"}
          title={b.event.summary}
          style={{
            top: b.top,
            height: b.height,
            left: b.rightHalf ? "50%" : 2,
            right: 2,
            background: colours.background,
            borderColor: colours.border,
            color: colours.text,
          }}
        >
          <span className="tv-agenda-external-summary">{b.event.summary}</span>
        </div>
      ))}
    </div>
  );
}

export function AgendaPage() {
  const { t, i18n } = useTranslation();
  const { view, showCancelled } = useSearch({ from: "/agenda" });
  const navigate = useNavigate();
  const queryClient = useQueryClient();
  const [current, setCurrent] = useState(() => new Date());
  const period = useMemo(() => periodOf(view, current), [view, current]);
  const locale = i18n.language.startsWith("en") ? "en-GB" : "fr-FR";

  const prefsQuery = useQuery({ queryKey: ["app-setting", "agenda_display_prefs"], queryFn: () => settingsApi.getAppSetting("agenda_display_prefs") });
  const prefs = prefsQuery.data === undefined ? DEFAULT_PREFS : readPrefs(prefsQuery.data);

  const sessionsQuery = useQuery({
    queryKey: queryKeys.sessions.agenda(ymd(period.start), ymd(period.end)),
    queryFn: () =>
      sessionsApi.list({
        page: 1,
        pageSize: 1000,
        sortBy: "date_start",
        sortOrder: "asc",
        filters: { dateFrom: ymd(period.start), dateTo: ymd(period.end) },
      }),
  });
  const eventsQuery = useQuery({
    queryKey: queryKeys.externalCalendarEvents(period.from, period.to),
    queryFn: () => calendarApi.listExternalCalendarEvents(period.from, period.to),
  });

  // A finished pull reloads the shown period's events and the conflict panel.
  useEffect(() => {
    let unlisten: (() => Promise<void>) | undefined;
    let left = false;
    void listen(SYNCED_EVENT, () => {
      void queryClient.invalidateQueries({ queryKey: ["external-calendar-events"] });
      void queryClient.invalidateQueries({ queryKey: queryKeys.calendarConflicts.all });
    }).then((u) => {
      if (left) void u();
      else unlisten = u;
    });
    return () => {
      left = true;
      void unlisten?.();
    };
  }, [queryClient]);

  const patients = useQuery({ queryKey: queryKeys.patients.list(""), queryFn: () => patientsApi.getAll() });
  const tariffs = useQuery({ queryKey: queryKeys.tariffs.all, queryFn: () => tariffsApi.list() });
  const methods = useQuery({ queryKey: queryKeys.settings.paymentMethods, queryFn: () => settingsApi.getPaymentMethods() });
  const form = useSessionForm({
    patients: Array.isArray(patients.data) ? patients.data : [],
    tariffs: Array.isArray(tariffs.data) ? tariffs.data : undefined,
  });

  const all: SessionListItem[] = (sessionsQuery.data?.items ?? []).filter((s: SessionListItem) => {
    const start = sessionStart(s.date_start);
    return start !== null && start >= period.start && start <= period.end;
  });
  const sessions = showCancelled ? all : all.filter((s) => s.status !== "cancelled");
  const events: ExternalCalendarEventItem[] = Array.isArray(eventsQuery.data) ? eventsQuery.data : [];
  const days = columnDays(view, current, prefs.showWeekends);
  const step = (n: number) =>
    setCurrent(view === "day" ? addDays(current, n) : view === "week" ? addDays(current, 7 * n) : new Date(current.getFullYear(), current.getMonth() + n, 1));
  const colours = tint(prefs.externalEventColor);

  return (
    <section className="tv-page" data-testid="page-agenda">
      <PageHeader
        title={t("sidebar.agenda")}
        actions={
          <div className="tv-agenda-toolbar">
            <Button variant="ghost" size="icon" aria-label="previous" data-testid="agenda-prev" onClick={() => step(-1)}>
              <ChevronLeftIcon size={16} />
            </Button>
            <Button variant="ghost" size="icon" aria-label="next" data-testid="agenda-next" onClick={() => step(1)}>
              <ChevronRightIcon size={16} />
            </Button>
            <SegmentedChoice<AgendaView>
              label={t("sidebar.agenda")}
              value={view}
              onChange={(v) => void navigate({ to: "/agenda", search: { view: v, showCancelled }, replace: true })}
              options={[
                { value: "day", label: t("agenda.view.day") },
                { value: "week", label: t("agenda.view.week") },
                { value: "month", label: t("agenda.view.month") },
              ]}
            />
          </div>
        }
      />
      {sessions.length === 0 && events.length === 0 && !sessionsQuery.isPending ? (
        <p className="tv-agenda-empty" data-testid="agenda-empty">{t("agenda.empty")}</p>
      ) : null}
      {view === "month" ? (
        <div className="tv-agenda-month" data-testid="agenda-month">
          {Array.from({ length: period.end.getDate() }, (_, i) => new Date(period.start.getFullYear(), period.start.getMonth(), i + 1)).map((d) => (
            <div key={ymd(d)} className="tv-agenda-month__day">
              <div className="tv-agenda-month__label">{d.getDate()}</div>
              {sessions
                .filter((s) => sameDay(sessionStart(s.date_start)!, d))
                .map((s) => (
                  <button type="button" key={s.session_id} className="tv-agenda-session tv-agenda-session--inline" onClick={() => void form.handleEdit(s.session_id)}>
                    {s.patient_display_name}
                  </button>
                ))}
            </div>
          ))}
        </div>
      ) : (
        <div className="tv-agenda-grid" data-testid={`agenda-${view}`}>
          <div className="tv-agenda-grid__head">
            {days.map((d) => (
              <div key={ymd(d)} className="tv-agenda-grid__day">
                <div>{d.toLocaleDateString(locale, { weekday: "short", day: "numeric", month: "short" })}</div>
                {allDayChips(d, events).map((e) => (
                  <div key={e.id} className="tv-agenda-chip" data-testid="agenda-all-day" title={e.summary} style={{ borderColor: prefs.externalEventColor, color: prefs.externalEventColor }}>
                    {e.summary}
                  </div>
                ))}
              </div>
            ))}
          </div>
          <div className="tv-agenda-grid__body" style={{ ["--tv-agenda-event-bg" as string]: colours.background }}>
            {days.map((d) => (
              <DayColumn key={ymd(d)} day={d} sessions={sessions} events={events} prefs={prefs} onSession={(id) => void form.handleEdit(id)} />
            ))}
          </div>
        </div>
      )}
      <ConflictPanel />
      <SessionFormDialog state={form} paymentMethods={Array.isArray(methods.data) ? methods.data : []} />
    </section>
  );
}
