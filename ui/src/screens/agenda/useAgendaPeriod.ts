import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useNavigate } from "@tanstack/react-router";
import { useCallback, useEffect, useMemo, useRef } from "react";
import { calendarApi, sessionsApi } from "../../ipc/groups";
import { refreshJobWrites } from "../../ipc/commands";
import { queryKeys } from "../../ipc/queryKeys";
import { listen } from "../../ipc/shell";
import type { AgendaSearchParams } from "../../shared/search";
import { useNavigationStore } from "../../stores/navigationStore";
import { parseYmd, readRange, stepPeriod, viewForKey, ymd } from "./agendaGrid";
import { periodOf, startOfDay, type AgendaView } from "./agendaModel";

export const SYNCED_EVENT = "calendar-sync://synced";

const editable = (target: EventTarget | null) =>
  target instanceof HTMLElement && (target.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(target.tagName) || target.getAttribute("role") === "radio");

const sameYmd = (a: Date, b: Date) => ymd(a) === ymd(b);

// The period the agenda shows, as its address says, with the ways to another one (the
// toolbar's, the keyboard's), and what the period holds: its sessions and its external events.
// `keysPaused`: a dialog of the page is open, and the keys are its own.
export function useAgendaPeriod(search: AgendaSearchParams, language: string, keysPaused: boolean) {
  const { view, showCancelled } = search;
  const navigate = useNavigate();
  const queryClient = useQueryClient();
  const setLastAgendaSearch = useNavigationStore((s) => s.setLastAgendaSearch);
  const current = useMemo(() => parseYmd(search.date) ?? startOfDay(new Date()), [search.date]);
  const period = useMemo(() => periodOf(view, current), [view, current]);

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
  const setShowCancelled = (shown: boolean) => void navigate({ to: "/agenda", search: { ...search, showCancelled: shown }, replace: true });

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

  // Keyboard: arrows page the period, T comes back to today, the views' initials switch view.
  const keys = useRef({ go, current, view, keysPaused, language });
  keys.current = { go, current, view, keysPaused, language };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const k = keys.current;
      if (k.keysPaused || e.defaultPrevented || e.ctrlKey || e.metaKey || e.altKey || editable(e.target)) return;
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

  return { view, showCancelled, current, period, go, setShowCancelled, sessionsQuery, eventsQuery };
}
