import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent as ReactKeyboardEvent,
  type MouseEvent as ReactMouseEvent,
  type PointerEvent as ReactPointerEvent,
} from "react";
import { useTranslation } from "react-i18next";
import type { ExternalCalendarEventItem, SessionListItem } from "../../ipc/records";
import { isBilled } from "../../shared/sessions/model";
import { atMinutes, keyStep, nowOffset, overlapLayout, QUARTER_HEIGHT, sessionsByDay, slotMinutes, ymd } from "./agendaGrid";
import { allDayChips, clock, dateText, HOUR_HEIGHT, range, sameDay, sessionLabel, sessionStart, sharesWithEvent, timedBlocks, tint, word, type AgendaPrefs } from "./agendaModel";

const DRAG_THRESHOLD = 4;

// What a drag asks of the page: the session, its new start and duration. The promise tells
// whether the move stuck; a refused one puts the block back.
export type MoveRequest = (session: SessionListItem, start: Date, durationMin: number) => Promise<boolean>;

export interface TimeGridProps {
  days: Date[];
  sessions: SessionListItem[];
  events: ExternalCalendarEventItem[];
  prefs: AgendaPrefs;
  locale: string;
  selected: ReadonlySet<number>;
  onSlot: (start: Date) => void;
  onSession: (id: number, additive: boolean) => void;
  onMove: MoveRequest;
}

interface Drag {
  session: SessionListItem;
  mode: "move" | "resize";
  el: HTMLElement;
  x: number;
  y: number;
  height: number;
  quarters: number;
  dx: number;
  moved: boolean;
}

const NO_SESSIONS: SessionListItem[] = [];
const LONG_DAY = { weekday: "long", day: "numeric", month: "long" } as const;

// The day and week grids: the hour axis, one column per day, the session blocks and the
// external events. A drag moves the block's own element only; the grid draws again once the
// backend answers. Columns whose day, sessions and events are unchanged are not drawn again.
export const TimeGrid = memo(function TimeGrid({ days, sessions, events, prefs, locale, selected, onSlot, onSession, onMove }: TimeGridProps) {
  const { t } = useTranslation();
  const scroller = useRef<HTMLDivElement>(null);
  const [now, setNow] = useState(() => new Date());
  const hours = Math.max(1, prefs.endHour - prefs.startHour);

  useEffect(() => {
    const timer = window.setInterval(() => setNow(new Date()), 60000);
    return () => window.clearInterval(timer);
  }, []);

  // At first the grid shows the period's first session, or the start of the working hours. The
  // position the scroller is at is followed through its scroll events: giving it the one it
  // already has would lay out the whole grid in the middle of the switch, for nothing.
  const position = useRef(0);
  const firstDay = days.length > 0 ? ymd(days[0]) : "";
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const starts = sessions.map((s) => sessionStart(s.date_start)).filter((d): d is Date => d !== null);
    const earliest = starts.length > 0 ? Math.min(...starts.map((d) => d.getHours() + d.getMinutes() / 60)) : prefs.startHour;
    const top = Math.max(0, (earliest - prefs.startHour - 0.5) * HOUR_HEIGHT);
    if (top === position.current) return;
    el.scrollTop = top;
    position.current = top;
    // Only when the period or the hours change, not at each reload of the same period.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [firstDay, days.length, prefs.startHour]);

  const byDay = useMemo(() => sessionsByDay(sessions), [sessions]);
  const slotLabel = useCallback((when: string) => t("agenda.slot.new", { when }), [t]);
  const modalityLabel = useCallback((m: string) => word(t, `sessions.modality.${m}`), [t]);
  const blockLabel = useCallback((s: SessionListItem, time: string) => sessionLabel(t, s, time), [t]);
  const eventLabel = useCallback((summary: string) => t("agenda.external.label", { summary }), [t]);

  return (
    <div className="tv-agenda-grid" data-testid={days.length === 1 ? "agenda-day" : "agenda-week"}>
      <div className="tv-agenda-grid__scroll" ref={scroller} data-testid="agenda-scroll" onScroll={(e) => (position.current = e.currentTarget.scrollTop)}>
        <div className="tv-agenda-grid__head">
          <div className="tv-agenda-grid__gutter" />
          {days.map((d) => (
            <div key={ymd(d)} className={sameDay(d, now) ? "tv-agenda-grid__day tv-agenda-grid__day--today" : "tv-agenda-grid__day"} data-testid="agenda-day-head">
              <div className="tv-agenda-grid__weekday">{dateText(d, locale, { weekday: "short" })}</div>
              <div className="tv-agenda-grid__date">{d.getDate()}</div>
              {allDayChips(d, events).map((e) => (
                <div
                  key={e.id}
                  className="tv-agenda-chip"
                  data-testid="agenda-all-day"
                  title={e.summary}
                  role="img"
                  aria-label={t("agenda.external.label", { summary: e.summary })}
                  style={{ borderColor: prefs.externalEventColor, color: prefs.externalEventColor }}>
                  {e.summary}
                </div>
              ))}
            </div>
          ))}
        </div>
        <div className="tv-agenda-grid__body">
          <HourAxis startHour={prefs.startHour} hours={hours} />
          {/* Keyed by place: paging keeps the columns and their slots, and only the blocks change. */}
          {days.map((d, i) => (
            <DayColumn
              key={i}
              day={d}
              sessions={byDay.get(ymd(d)) ?? NO_SESSIONS}
              events={events}
              prefs={prefs}
              locale={locale}
              now={sameDay(d, now) ? now : null}
              selected={selected}
              slotLabel={slotLabel}
              modalityLabel={modalityLabel}
              paidLabel={t("sessions.payment.paid")}
              sessionLabel={blockLabel}
              resizeLabel={t("agenda.session.resize")}
              nowLabel={sameDay(d, now) ? t("agenda.now", { time: clock(now) }) : ""}
              eventLabel={eventLabel}
              onSlot={onSlot}
              onSession={onSession}
              onMove={onMove}
            />
          ))}
        </div>
      </div>
    </div>
  );
});

// The hours down the left side, the same for every period of the same hours.
const HourAxis = memo(function HourAxis({ startHour, hours }: { startHour: number; hours: number }) {
  return (
    <div className="tv-agenda-axis" style={{ height: hours * HOUR_HEIGHT }} aria-hidden="true">
      {Array.from({ length: hours }, (_, i) => (
        <div key={i} className="tv-agenda-axis__hour" style={{ top: i * HOUR_HEIGHT }}>
          {`${String(startHour + i).padStart(2, "0")}:00`}
        </div>
      ))}
    </div>
  );
});

interface DayColumnProps {
  day: Date;
  sessions: SessionListItem[];
  events: ExternalCalendarEventItem[];
  prefs: AgendaPrefs;
  locale: string;
  now: Date | null;
  selected: ReadonlySet<number>;
  slotLabel: (when: string) => string;
  modalityLabel: (modality: string) => string;
  paidLabel: string;
  sessionLabel: (session: SessionListItem, time: string) => string;
  resizeLabel: string;
  nowLabel: string;
  eventLabel: (summary: string) => string;
  onSlot: (start: Date) => void;
  onSession: (id: number, additive: boolean) => void;
  onMove: MoveRequest;
}

const DayColumn = memo(function DayColumn({
  day,
  sessions,
  events,
  prefs,
  locale,
  now,
  selected,
  slotLabel,
  modalityLabel,
  paidLabel,
  sessionLabel,
  resizeLabel,
  nowLabel,
  eventLabel,
  onSlot,
  onSession,
  onMove,
}: DayColumnProps) {
  const column = useRef<HTMLDivElement>(null);
  const drag = useRef<Drag | null>(null);
  const dragged = useRef(false);
  const hours = Math.max(1, prefs.endHour - prefs.startHour);
  const blocks = timedBlocks(day, events, sessions, prefs);
  const colours = tint(prefs.externalEventColor);
  const layout = overlapLayout(
    sessions.flatMap((s) => {
      const start = sessionStart(s.date_start);
      return start ? [{ id: s.session_id, start: start.getTime(), end: start.getTime() + s.duration_min * 60000 }] : [];
    }),
  );
  const line = now ? nowOffset(now, prefs.startHour, prefs.endHour) : null;
  const dayText = dateText(day, locale, LONG_DAY);

  const slotAt = (clientY: number) => {
    const top = column.current?.getBoundingClientRect().top ?? 0;
    return atMinutes(day, slotMinutes(clientY - top, prefs.startHour, prefs.endHour));
  };

  // The blocks' handlers keep their identity from one drawing to the next, so that a block whose
  // session is unchanged is not drawn again; they read the column's day and callbacks from here.
  const live = useRef({ day, onMove, onSession });
  live.current = { day, onMove, onSession };
  const handlers = useMemo<BlockHandlers>(() => {
    const down = (e: ReactPointerEvent<HTMLElement>, session: SessionListItem, mode: Drag["mode"]) => {
      if (e.button !== 0 || e.ctrlKey || e.metaKey) return;
      const el = mode === "move" ? e.currentTarget : (e.currentTarget.parentElement as HTMLElement);
      e.stopPropagation();
      dragged.current = false;
      e.currentTarget.setPointerCapture?.(e.pointerId);
      drag.current = { session, mode, el, x: e.clientX, y: e.clientY, height: el.offsetHeight, quarters: 0, dx: 0, moved: false };
    };
    const move = (e: ReactPointerEvent<HTMLElement>) => {
      const d = drag.current;
      if (!d) return;
      const dx = e.clientX - d.x;
      const dy = e.clientY - d.y;
      if (!d.moved && Math.abs(dx) + Math.abs(dy) < DRAG_THRESHOLD) return;
      d.moved = true;
      d.quarters = Math.round(dy / QUARTER_HEIGHT);
      if (d.mode === "move") {
        d.dx = dx;
        d.el.style.transform = `translate(${dx}px, ${d.quarters * QUARTER_HEIGHT}px)`;
        d.el.dataset.dragging = "true";
      } else {
        const minQuarters = 1 - Math.round(d.session.duration_min / 15);
        d.quarters = Math.max(d.quarters, minQuarters);
        d.el.style.height = `${d.height + d.quarters * QUARTER_HEIGHT}px`;
        d.el.dataset.dragging = "true";
      }
    };
    const up = (e: ReactPointerEvent<HTMLElement>) => {
      const d = drag.current;
      drag.current = null;
      if (!d || !d.moved) return;
      dragged.current = true;
      const start = sessionStart(d.session.date_start)!;
      const putBack = () => {
        d.el.style.transform = "";
        d.el.style.height = `${d.height}px`;
        delete d.el.dataset.dragging;
      };
      let target = live.current.day;
      let newStart = start;
      let duration = d.session.duration_min;
      if (d.mode === "move") {
        // The day under the pointer, found among the grid's columns.
        const under = document.elementsFromPoint(e.clientX, e.clientY).find((el) => el instanceof HTMLElement && el.dataset.agendaDay);
        const dayText = under instanceof HTMLElement ? under.dataset.agendaDay : undefined;
        if (dayText) {
          const [y, m, dd] = dayText.split("-").map(Number);
          target = new Date(y, m - 1, dd);
        }
        newStart = new Date(target.getFullYear(), target.getMonth(), target.getDate(), start.getHours(), start.getMinutes() + d.quarters * 15);
      } else {
        duration = d.session.duration_min + d.quarters * 15;
      }
      if (newStart.getTime() === start.getTime() && duration === d.session.duration_min) {
        putBack();
        return;
      }
      void live.current.onMove(d.session, newStart, duration).then((ok) => {
        if (!ok) putBack();
        else {
          d.el.style.transform = "";
          delete d.el.dataset.dragging;
        }
      });
    };
    const cancel = () => {
      const d = drag.current;
      drag.current = null;
      if (d) {
        d.el.style.transform = "";
        d.el.style.height = `${d.height}px`;
      }
    };
    const key = (e: ReactKeyboardEvent<HTMLElement>, s: SessionListItem) => {
      // Alt and an arrow move the focused session by a quarter hour or a day; with Shift,
      // up and down change its length.
      const step = keyStep(e.key, e.altKey, e.shiftKey);
      if (!step) return;
      e.preventDefault();
      e.stopPropagation();
      const duration = s.duration_min + step.lengthen;
      if (duration < 15) return;
      const start = sessionStart(s.date_start)!;
      void live.current.onMove(s, new Date(start.getFullYear(), start.getMonth(), start.getDate() + step.days, start.getHours(), start.getMinutes() + step.minutes), duration);
    };
    const click = (e: ReactMouseEvent<HTMLElement>, s: SessionListItem) => {
      if (dragged.current) {
        dragged.current = false;
        return;
      }
      live.current.onSession(s.session_id, e.ctrlKey || e.metaKey);
    };
    return { down, move, up, cancel, key, click };
  }, []);

  return (
    <div
      ref={column}
      className="tv-agenda-column"
      data-testid="agenda-column"
      data-day={ymd(day)}
      data-agenda-day={ymd(day)}
      style={{ height: hours * HOUR_HEIGHT }}
      onClick={(e) => {
        if (e.target === e.currentTarget) onSlot(slotAt(e.clientY));
      }}
    >
      {Array.from({ length: hours }, (_, i) => {
        const start = atMinutes(day, (prefs.startHour + i) * 60);
        return (
          <button
            type="button"
            key={i}
            className="tv-agenda-slot"
            data-testid="agenda-slot"
            data-start={`${ymd(start)}T${clock(start)}`}
            aria-label={slotLabel(`${dayText} ${clock(start)}`)}
            style={{ top: i * HOUR_HEIGHT }}
            onClick={(e) => onSlot(e.detail === 0 ? start : slotAt(e.clientY))}
          />
        );
      })}
      {line !== null ? <div className="tv-agenda-now" data-testid="agenda-now" role="img" aria-label={nowLabel} style={{ top: line }} /> : null}
      {sessions.map((s) => {
        const start = sessionStart(s.date_start)!;
        const place = layout.get(s.session_id) ?? { column: 0, columns: 1 };
        const half = sharesWithEvent(s, blocks);
        if (half && s.status === "cancelled" && place.column >= 1) return null;
        const columns = half ? 2 : place.columns;
        const index = half ? Math.min(place.column, 1) : place.column;
        const top = (((start.getHours() - prefs.startHour) * 60 + start.getMinutes()) / 60) * HOUR_HEIGHT;
        const end = new Date(start.getTime() + s.duration_min * 60000);
        const time = range(start, end);
        return (
          <SessionBlock
            key={s.session_id}
            session={s}
            time={time}
            label={sessionLabel(s, time)}
            top={top}
            index={index}
            columns={columns}
            selected={selected.has(s.session_id)}
            modality={modalityLabel(s.modality)}
            paidLabel={paidLabel}
            resizeLabel={resizeLabel}
            handlers={handlers}
          />
        );
      })}
      {blocks.map((b) => (
        <div
          key={b.event.id}
          className="tv-agenda-external"
          data-testid="agenda-external-event"
          data-half={b.rightHalf ? "right" : "full"}
          title={b.event.summary}
          role="img"
          aria-label={eventLabel(b.event.summary)}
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
});

interface BlockHandlers {
  down: (e: ReactPointerEvent<HTMLElement>, session: SessionListItem, mode: Drag["mode"]) => void;
  move: (e: ReactPointerEvent<HTMLElement>) => void;
  up: (e: ReactPointerEvent<HTMLElement>) => void;
  cancel: () => void;
  key: (e: ReactKeyboardEvent<HTMLElement>, session: SessionListItem) => void;
  click: (e: ReactMouseEvent<HTMLElement>, session: SessionListItem) => void;
}

interface SessionBlockProps {
  session: SessionListItem;
  time: string;
  label: string;
  top: number;
  index: number;
  columns: number;
  selected: boolean;
  modality: string;
  paidLabel: string;
  resizeLabel: string;
  handlers: BlockHandlers;
}

// One session's block: drawn again only when its session, place, words or selection change.
const SessionBlock = memo(function SessionBlock({ session: s, time, label, top, index, columns, selected, modality, paidLabel, resizeLabel, handlers }: SessionBlockProps) {
  const height = Math.max((s.duration_min / 60) * HOUR_HEIGHT, QUARTER_HEIGHT);
  return (
    <button
      type="button"
      className={`tv-agenda-session tv-agenda-session--${s.status}`}
      data-testid="agenda-session"
      data-session-id={s.session_id}
      data-status={s.status}
      data-payment={s.payment_status}
      data-selected={selected ? "true" : undefined}
      title={label}
      aria-label={label}
      style={{
        top,
        height,
        left: `calc(${(index / columns) * 100}% + 2px)`,
        width: `calc(${100 / columns}% - 4px)`,
      }}
      onPointerDown={(e) => handlers.down(e, s, "move")}
      onPointerMove={handlers.move}
      onPointerUp={handlers.up}
      onPointerCancel={handlers.cancel}
      onKeyDown={(e) => handlers.key(e, s)}
      onClick={(e) => handlers.click(e, s)}
    >
      {/* The time and the modality in one text: a week holds many blocks, each element of one
          is styled and laid out again at every switch. */}
      <span className="tv-agenda-session__line">
        {`${time} · ${modality}`}
        {s.payment_status === "paid" ? <span className="tv-agenda-session__paid">{` · ${paidLabel}`}</span> : null}
      </span>
      <span className="tv-agenda-session__name">{s.patient_display_name}</span>
      {isBilled(s) ? null : (
        <span
          className="tv-agenda-session__resize"
          data-testid="agenda-session-resize"
          aria-hidden="true"
          // Named by data rather than by a title: the window's own tooltip of a title outlives the
          // page when a drag or a click navigates away, and stays drawn over the next one.
          data-label={resizeLabel}
          onPointerDown={(e) => handlers.down(e, s, "resize")}
        />
      )}
    </button>
  );
});
