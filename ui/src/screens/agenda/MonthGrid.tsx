import type { TFunction } from "i18next";
import { memo, useMemo } from "react";
import { useTranslation } from "react-i18next";
import type { SessionListItem } from "../../ipc/records";
import { monthWeeks, sessionsByDay, ymd } from "./agendaGrid";
import { clock, dateText, range, sessionLabel, sessionStart } from "./agendaModel";

export const MONTH_DAY_LIMIT = 3;

const NO_SESSIONS: SessionListItem[] = [];
const LONG_DAY = { weekday: "long", day: "numeric", month: "long" } as const;

// The month: its weeks under a weekday header, the neighbouring months' days dimmed, three
// sessions a day then "+N"; a day opens in the day view. The weeks and each day's sessions keep
// their identity while the month and its records do, so that a day whose sessions are unchanged
// is not drawn again.
export const MonthGrid = memo(function MonthGrid({
  month,
  sessions,
  locale,
  selected,
  onDay,
  onSession,
}: {
  month: Date;
  sessions: SessionListItem[];
  locale: string;
  selected: ReadonlySet<number>;
  onDay: (day: Date) => void;
  onSession: (id: number, additive: boolean) => void;
}) {
  const { t } = useTranslation();
  const year = month.getFullYear();
  const monthIndex = month.getMonth();
  const weeks = useMemo(() => monthWeeks(year, monthIndex), [year, monthIndex]);
  const today = ymd(new Date());
  const byDay = useMemo(() => sessionsByDay(sessions), [sessions]);
  return (
    <div className="tv-agenda-month" data-testid="agenda-month" role="grid">
      <div className="tv-agenda-month__weekdays" role="row">
        {weeks[0].map(({ day }) => (
          <div key={ymd(day)} className="tv-agenda-month__weekday" role="columnheader">
            {dateText(day, locale, { weekday: "short" })}
          </div>
        ))}
      </div>
      {weeks.map((week) => (
        <div key={ymd(week[0].day)} className="tv-agenda-month__week" role="row">
          {week.map(({ day, inMonth }) => {
            const key = ymd(day);
            return (
              <MonthDay
                key={key}
                day={day}
                inMonth={inMonth}
                today={key === today}
                sessions={byDay.get(key) ?? NO_SESSIONS}
                locale={locale}
                t={t}
                selected={selected}
                onDay={onDay}
                onSession={onSession}
              />
            );
          })}
        </div>
      ))}
    </div>
  );
});

interface MonthDayProps {
  day: Date;
  inMonth: boolean;
  today: boolean;
  sessions: SessionListItem[];
  locale: string;
  t: TFunction;
  selected: ReadonlySet<number>;
  onDay: (day: Date) => void;
  onSession: (id: number, additive: boolean) => void;
}

// One day of the month, told the dictionary by its grid rather than subscribing to it itself.
const MonthDay = memo(function MonthDay({ day, inMonth, today, sessions, locale, t, selected, onDay, onSession }: MonthDayProps) {
  const more = sessions.length - MONTH_DAY_LIMIT;
  const classes = ["tv-agenda-month__day", inMonth ? null : "tv-agenda-month__day--outside", today ? "tv-agenda-month__day--today" : null];
  return (
    <div
      role="gridcell"
      tabIndex={0}
      className={classes.filter(Boolean).join(" ")}
      data-testid="agenda-month-day"
      data-day={ymd(day)}
      data-outside={inMonth ? undefined : "true"}
      aria-label={t("agenda.month.open_day", { day: dateText(day, locale, LONG_DAY) })}
      onClick={() => onDay(day)}
      onKeyDown={(e) => {
        if (e.key === "Enter" && e.target === e.currentTarget) onDay(day);
      }}
    >
      <div className="tv-agenda-month__label">{day.getDate()}</div>
      {sessions.slice(0, MONTH_DAY_LIMIT).map((s) => {
        const start = sessionStart(s.date_start)!;
        const label = sessionLabel(t, s, range(start, new Date(start.getTime() + s.duration_min * 60000)));
        return (
          <button
            type="button"
            key={s.session_id}
            className={`tv-agenda-session tv-agenda-session--inline tv-agenda-session--${s.status}`}
            data-testid="agenda-month-session"
            data-session-id={s.session_id}
            data-status={s.status}
            data-payment={s.payment_status}
            data-selected={selected.has(s.session_id) ? "true" : undefined}
            title={label}
            aria-label={label}
            onClick={(e) => {
              e.stopPropagation();
              onSession(s.session_id, e.ctrlKey || e.metaKey);
            }}
          >
            <span className="tv-agenda-session__time">{clock(start)}</span> {s.patient_display_name}
          </button>
        );
      })}
      {more > 0 ? (
        <button
          type="button"
          className="tv-agenda-month__more"
          data-testid="agenda-month-more"
          aria-label={t("agenda.month.more_label", { count: more })}
          onClick={(e) => {
            e.stopPropagation();
            onDay(day);
          }}
        >
          {t("agenda.month.more", { count: more })}
        </button>
      ) : null}
    </div>
  );
});
