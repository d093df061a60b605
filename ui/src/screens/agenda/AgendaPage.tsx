import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useNavigate, useSearch } from "@tanstack/react-router";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Alert, Button, ConfirmDialog, PageHeader, SegmentedChoice, toast } from "../../components";
import { ChevronLeftIcon, ChevronRightIcon, PlusIcon } from "../../components/icons";
import { calendarApi, patientsApi, sessionsApi, settingsApi, tariffsApi } from "../../ipc/groups";
import { queryKeys } from "../../ipc/queryKeys";
import type { ConflictingEvent, ExternalCalendarEventItem, SessionDetail, SessionListItem } from "../../ipc/records";
import { listen } from "../../ipc/shell";
import { refreshJobWrites } from "../../ipc/commands";
import { useNavigationStore } from "../../stores/navigationStore";
import { emptyForm, isBilled, saveErrorText } from "../sessions/model";
import { SessionFormDialog } from "../sessions/SessionFormDialog";
import { useSessionForm } from "../sessions/useSessionForm";
import { AgendaBulkBar } from "./AgendaBulkBar";
import { useAgendaPrefs } from "./AgendaDisplayCard";
import { inputStart, nextFreeQuarter, parseYmd, periodTitle, readRange, stepPeriod, viewForKey, ymd } from "./agendaGrid";
import { columnDays, DEFAULT_PREFS, periodOf, sessionStart, startOfDay, type AgendaView } from "./agendaModel";
import { ConflictPanel } from "./ConflictPanel";
import { MonthGrid } from "./MonthGrid";
import { TimeGrid } from "./TimeGrid";
import "./agenda.css";

export const SYNCED_EVENT = "calendar-sync://synced";
// The duration a new session starts with: the session form's own default (tariffs carry none).
const NEW_SESSION_MINUTES = Number(emptyForm().durationMin);

// Empty lists that keep their identity, so that the grids drawn from them are not drawn again.
const NO_SESSIONS: SessionListItem[] = [];
const NO_EVENTS: ExternalCalendarEventItem[] = [];

const storedStart = (d: Date) => `${ymd(d)}T${String(d.getHours()).padStart(2, "0")}h${String(d.getMinutes()).padStart(2, "0")}`;

const editable = (target: EventTarget | null) =>
  target instanceof HTMLElement && (target.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(target.tagName) || target.getAttribute("role") === "radio");

// The refusal of a move as the session form shows it: a dictionary key, or the backend's text.
function refusalText(error: unknown, t: (key: string) => string): string {
  const text = saveErrorText(error);
  return text.includes(".") && !text.includes(" ") ? t(text) : text;
}

function inputOf(detail: SessionDetail, start: string, durationMin: number) {
  return {
    id: detail.id,
    patient_id: detail.patient_id,
    date_start: start,
    duration_min: durationMin,
    modality: detail.modality,
    motive: detail.motive,
    status: detail.status,
    payment_status: detail.payment_status,
    tariff_id: detail.tariff_id,
    payment_method: detail.payment_method,
  };
}

export function AgendaPage() {
  const { t, i18n } = useTranslation();
  const search = useSearch({ from: "/agenda" });
  const { view, showCancelled } = search;
  const navigate = useNavigate();
  const queryClient = useQueryClient();
  const setLastAgendaSearch = useNavigationStore((s) => s.setLastAgendaSearch);
  const current = useMemo(() => parseYmd(search.date) ?? startOfDay(new Date()), [search.date]);
  const period = useMemo(() => periodOf(view, current), [view, current]);
  const locale = i18n.language.startsWith("en") ? "en-GB" : "fr-FR";
  const [selected, setSelected] = useState<ReadonlySet<number>>(new Set());

  const prefsQuery = useAgendaPrefs();
  const prefs = prefsQuery.data ?? DEFAULT_PREFS;

  // The sidebar's agenda entry leads back to the period shown.
  useEffect(() => {
    const last = useNavigationStore.getState().lastAgendaSearch;
    if (last.view === view && last.showCancelled === showCancelled && last.date === search.date) return;
    setLastAgendaSearch({ view, showCancelled, ...(search.date ? { date: search.date } : {}) });
  }, [view, showCancelled, search.date, setLastAgendaSearch]);

  const go = useCallback(
    (next: { view?: AgendaView; date?: Date }) => {
      const date = next.date ?? current;
      const today = sameYmd(date, new Date());
      void navigate({ to: "/agenda", search: { view: next.view ?? view, showCancelled, ...(today ? {} : { date: ymd(date) }) }, replace: true });
    },
    [navigate, view, showCancelled, current],
  );

  const read = useMemo(() => readRange(view, current), [view, current]);
  const sessionsQuery = useQuery({
    queryKey: queryKeys.sessions.agenda(read.from, read.to),
    queryFn: () => sessionsApi.listInRange(read.from, read.to),
  });
  // Once the period is there, the periods an arrow or a view key leads to are read ahead, their
  // sessions and their external events: the switch then draws from the cache at once, instead of
  // waiting for the vault and drawing again when the events come.
  const shown = sessionsQuery.isSuccess;
  useEffect(() => {
    if (!shown) return;
    const ahead: [AgendaView, Date][] = [
      [view, stepPeriod(view, current, -1)],
      [view, stepPeriod(view, current, 1)],
    ];
    for (const other of ["day", "week", "month"] as const) if (other !== view) ahead.push([other, current]);
    for (const [v, d] of ahead) {
      const r = readRange(v, d);
      void queryClient.prefetchQuery({ queryKey: queryKeys.sessions.agenda(r.from, r.to), queryFn: () => sessionsApi.listInRange(r.from, r.to) });
      const p = periodOf(v, d);
      void queryClient.prefetchQuery({
        queryKey: queryKeys.externalCalendarEvents.range(p.from, p.to),
        queryFn: () => calendarApi.listExternalCalendarEvents(p.from, p.to),
      });
    }
  }, [shown, view, current, queryClient]);
  const eventsQuery = useQuery({
    queryKey: queryKeys.externalCalendarEvents.range(period.from, period.to),
    queryFn: () => calendarApi.listExternalCalendarEvents(period.from, period.to),
  });

  // A finished pull reloads the shown period's events and the conflict panel.
  useEffect(() => {
    let unlisten: (() => Promise<void>) | undefined;
    let left = false;
    void listen(SYNCED_EVENT, () => {
      void refreshJobWrites("trigger_calendar_sync");
    }).then((u) => {
      if (left) void u();
      else unlisten = u;
    });
    return () => {
      left = true;
      void unlisten?.();
    };
  }, []);

  const patients = useQuery({ queryKey: queryKeys.patients.list(""), queryFn: () => patientsApi.getAll() });
  const tariffs = useQuery({ queryKey: queryKeys.tariffs.all, queryFn: () => tariffsApi.list() });
  const methods = useQuery({ queryKey: queryKeys.settings.paymentMethods, queryFn: () => settingsApi.getPaymentMethods() });
  const form = useSessionForm({
    patients: Array.isArray(patients.data) ? patients.data : [],
    tariffs: Array.isArray(tariffs.data) ? tariffs.data : undefined,
  });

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

  // A move waiting for the practitioner's word on the calendar warning.
  const [pendingMove, setPendingMove] = useState<{ conflicts: ConflictingEvent[]; resolve: (go: boolean) => void } | null>(null);
  const askOverConflicts = (conflicts: ConflictingEvent[]) => new Promise<boolean>((resolve) => setPendingMove({ conflicts, resolve }));

  const applyMove = useCallback(
    async (session: SessionListItem, start: Date, durationMin: number): Promise<boolean> => {
      const refuse = (reason: string) => {
        toast.error(t("agenda.move.refused"), { id: "agenda-move", description: reason });
        return false;
      };
      // update_session keeps a billed session's time without a word: the page says it instead.
      if (isBilled(session)) return refuse(t("agenda.move.billed"));
      let detail: SessionDetail;
      try {
        detail = await sessionsApi.get(session.session_id);
      } catch (error) {
        return refuse(refusalText(error, t));
      }
      const target = storedStart(start);
      try {
        const conflicts = await calendarApi.checkConflictsForSlot(target, durationMin);
        if (Array.isArray(conflicts) && conflicts.length > 0 && !(await askOverConflicts(conflicts))) return false;
      } catch {
        // The calendar check is advisory: the move goes on without it.
      }
      let saved: SessionDetail;
      try {
        // The grid draws the session where the refreshed period puts it.
        saved = await sessionsApi.update(inputOf(detail, target, durationMin), { refreshed: true });
      } catch (error) {
        return refuse(refusalText(error, t));
      }
      if (typeof saved?.date_start === "string" && (saved.date_start !== target || saved.duration_min !== durationMin)) {
        // Billed since the period was read: the reply holds the time it kept.
        return refuse(t("agenda.move.billed"));
      }
      const undo = async () => {
        try {
          await sessionsApi.update(inputOf(detail, detail.date_start, detail.duration_min), { refreshed: true });
          toast.success(t("agenda.move.undone"), { id: "agenda-move" });
        } catch (error) {
          toast.error(refusalText(error, t), { id: "agenda-move" });
        }
      };
      toast.success(t(durationMin !== detail.duration_min ? "agenda.move.resized" : "agenda.move.moved"), {
        id: "agenda-move",
        action: { label: t("agenda.move.undo"), onClick: () => void undo() },
      });
      return true;
    },
    [t],
  );

  // Keyboard: arrows page the period, T comes back to today, the views' initials switch view.
  const keys = useRef({ go, current, view, dialogOpen: form.dialogOpen, language: i18n.language });
  keys.current = { go, current, view, dialogOpen: form.dialogOpen, language: i18n.language };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const k = keys.current;
      if (k.dialogOpen || e.defaultPrevented || e.ctrlKey || e.metaKey || e.altKey || editable(e.target)) return;
      if (document.querySelector("[role=dialog]")) return;
      if (e.key === "ArrowLeft" || e.key === "ArrowRight") {
        e.preventDefault();
        k.go({ date: stepPeriod(k.view, k.current, e.key === "ArrowLeft" ? -1 : 1) });
      } else if (e.key === "t" || e.key === "T") {
        k.go({ date: new Date() });
      } else {
        const next = viewForKey(e.key, k.language);
        if (next) k.go({ view: next });
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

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
                onChange={(e) => void navigate({ to: "/agenda", search: { ...search, showCancelled: e.target.checked }, replace: true })}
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
      <ConfirmDialog
        open={pendingMove !== null}
        title={t("agenda.move.conflict_title")}
        description={
          <span data-testid="agenda-move-conflicts">
            {t("sessions.form.calendar_conflict_warning")} {(pendingMove?.conflicts ?? []).map((c) => (c.agenda_name ? `${c.summary} (${c.agenda_name})` : c.summary)).join(", ")}
          </span>
        }
        confirmLabel={t("agenda.move.conflict_confirm")}
        cancelLabel={t("common.cancel")}
        onConfirm={() => {
          pendingMove?.resolve(true);
          setPendingMove(null);
        }}
        onCancel={() => {
          pendingMove?.resolve(false);
          setPendingMove(null);
        }}
      />
    </section>
  );
}

function sameYmd(a: Date, b: Date) {
  return ymd(a) === ymd(b);
}
