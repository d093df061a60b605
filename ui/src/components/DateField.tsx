import { lazy, Suspense, useEffect, useLayoutEffect, useRef, useState, type ChangeEvent, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { caretAfterDigits, countDigits, dateToValue, dateValueText, maskDateText, readDateText, valueToDate } from "./dateText";
import { CalendarIcon } from "./icons";
import "./dateField.css";

// Room the calendar needs under the field before it opens above it instead.
const CALENDAR_HEIGHT_PX = 360;

// The calendar and its date library load on first opening, outside the main bundle.
const DateCalendar = lazy(() => import("./DateCalendar"));

export interface DateFieldProps {
  id?: string;
  // "", a value ("YYYY-MM-DD", or "YYYY-MM-DDTHH:MM" with `withTime`), or unfinished typed text.
  value: string;
  // Called with "" when emptied, the value once the text is a real date, else the typed text, so
  // that a form never keeps an older date while the practitioner is retyping it.
  onChange: (value: string) => void;
  onBlur?: () => void;
  withTime?: boolean;
  // Days outside [min, max] ("YYYY-MM-DD") cannot be picked in the calendar.
  min?: string;
  max?: string;
  invalid?: boolean;
  disabled?: boolean;
  "aria-describedby"?: string;
}

// The one date input of the interface: typed in the interface language's day/month/year order,
// separators written as the digits come, and a calendar with month and year choosers.
export function DateField({ id, value, onChange, onBlur, withTime = false, min, max, invalid, disabled, "aria-describedby": describedBy }: DateFieldProps) {
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  const [text, setText] = useState(() => dateValueText(value, withTime, language));
  const [open, setOpen] = useState(false);
  const [above, setAbove] = useState(false);
  const popover = useRef<HTMLDivElement>(null);
  const emitted = useRef(value);
  const input = useRef<HTMLInputElement>(null);
  const root = useRef<HTMLDivElement>(null);
  const caret = useRef<number | null>(null);

  // A value set from outside (a loaded record, a restored draft, another language) replaces the text.
  useEffect(() => {
    if (value !== emitted.current) {
      emitted.current = value;
      setText(dateValueText(value, withTime, language));
    }
  }, [value, withTime, language]);
  useEffect(() => {
    const state = readDateText(text, withTime);
    if (state.kind === "valid") setText(dateValueText(state.value, withTime, language));
    // Only a change of language reformats what is typed.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [language]);

  useLayoutEffect(() => {
    if (caret.current !== null && input.current && document.activeElement === input.current) {
      input.current.setSelectionRange(caret.current, caret.current);
      caret.current = null;
    }
  }, [text]);

  // The calendar opens where the window has room for it, and is then scrolled fully into view.
  useLayoutEffect(() => {
    if (!open || !root.current) return;
    // The room is that of the window, or of the scrolled box the field sits in (a dialog's body).
    let top = 0;
    let bottom = window.innerHeight;
    for (let node = root.current.parentElement; node; node = node.parentElement) {
      if (/(auto|scroll)/.test(getComputedStyle(node).overflowY)) {
        const clip = node.getBoundingClientRect();
        top = Math.max(top, clip.top);
        bottom = Math.min(bottom, clip.bottom);
      }
    }
    const box = root.current.getBoundingClientRect();
    const room = bottom - box.bottom;
    setAbove(room < CALENDAR_HEIGHT_PX && box.top - top > room);
  }, [open]);
  useEffect(() => {
    if (open) popover.current?.scrollIntoView?.({ block: "nearest" });
  }, [open, above]);

  useEffect(() => {
    if (!open) return;
    const away = (event: MouseEvent) => {
      if (root.current && !root.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", away);
    return () => document.removeEventListener("mousedown", away);
  }, [open]);

  const emit = (next: string) => {
    const state = readDateText(next, withTime);
    const out = state.kind === "empty" ? "" : state.kind === "valid" ? state.value : next;
    if (out !== emitted.current) {
      emitted.current = out;
      onChange(out);
    }
  };

  const typed = (event: ChangeEvent<HTMLInputElement>) => {
    const raw = event.target.value;
    const forward = raw.length > text.length;
    const next = maskDateText(raw, withTime, forward);
    const at = event.target.selectionStart ?? raw.length;
    caret.current = at >= raw.length ? next.length : caretAfterDigits(next, countDigits(raw.slice(0, at)));
    setText(next);
    emit(next);
  };

  const left = () => {
    const state = readDateText(text, withTime);
    if (state.kind === "valid") setText(dateValueText(state.value, withTime, language));
    onBlur?.();
  };

  const picked = (date: Date) => {
    const time = withTime ? / (\d{1,2}:\d{2})$/.exec(text)?.[1] : undefined;
    let next: string;
    if (!withTime) next = dateValueText(dateToValue(date), false, language);
    else if (time && readDateText(`01/01/2000 ${time}`, true).kind === "valid") next = dateValueText(readValue(dateToValue(date), time), true, language);
    else next = `${dateValueText(dateToValue(date), false, language)} `;
    setText(next);
    emit(next);
    setOpen(false);
    input.current?.focus();
  };

  const popoverKeys = (event: KeyboardEvent) => {
    if (event.key === "Escape") {
      // The dialog around the field leaves this Escape to the calendar.
      event.stopPropagation();
      setOpen(false);
      input.current?.focus();
    }
  };

  const current = readDateText(text, withTime);
  const selected = current.kind === "valid" ? valueToDate(current.value) : undefined;
  const placeholder = t(withTime ? "components.date_field.placeholder_time" : "components.date_field.placeholder");
  return (
    <div
      className="tv-date-field"
      ref={root}
      data-open={open || undefined}
      // Tabbing out of the field or its calendar closes the calendar. A blur towards nothing (the
      // window losing the focus to a choice list's own popup) leaves it open.
      onBlur={(event) => {
        const next = event.relatedTarget as Node | null;
        if (open && next && !root.current?.contains(next)) setOpen(false);
      }}
    >
      <div className="tv-date-field__control" data-invalid={invalid || undefined}>
        <input
          ref={input}
          id={id}
          className="tv-date-field__input"
          inputMode="numeric"
          autoComplete="off"
          placeholder={placeholder}
          maxLength={withTime ? 16 : 10}
          value={text}
          disabled={disabled}
          aria-invalid={invalid || undefined}
          aria-describedby={describedBy}
          onChange={typed}
          onBlur={left}
          onKeyDown={(event) => {
            // Enter ends the entry as leaving the field does, before the form sees it.
            if (event.key === "Enter") left();
            if (event.key === "ArrowDown" && event.altKey) {
              event.preventDefault();
              setOpen(true);
            }
          }}
        />
        <button
          type="button"
          className="tv-date-field__toggle"
          aria-label={t("components.date_field.open_calendar")}
          aria-haspopup="dialog"
          aria-expanded={open}
          disabled={disabled}
          onClick={() => setOpen((o) => !o)}
        >
          <CalendarIcon aria-hidden="true" size={16} />
        </button>
      </div>
      {open && (
        <div ref={popover} className="tv-date-field__popover" data-place={above ? "above" : "below"} role="dialog" aria-label={t("components.date_field.calendar")} data-tv-popover="" onKeyDown={popoverKeys}>
          <Suspense fallback={<div className="tv-date-field__loading" aria-busy="true" />}>
            <DateCalendar selected={selected} onSelect={picked} min={min} max={max} language={language} />
          </Suspense>
        </div>
      )}
    </div>
  );
}

function readValue(day: string, time: string): string {
  const [h, m] = time.split(":");
  return `${day}T${h.padStart(2, "0")}:${m}`;
}
