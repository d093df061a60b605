import { formatDate, formatTime } from "./format";

// The date field's typed form: day, month, four-digit year, then optionally hours and minutes
// (24-hour), whatever the system locale. Both interface languages write the day first, so only the
// placeholder letters differ. Values cross the field as "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM".

const DATE_GROUPS = [2, 2, 4] as const;
const TIME_GROUPS = [2, 2] as const;
const SEPARATORS = ["/", "/", " ", ":"] as const;

function groupSizes(withTime: boolean): readonly number[] {
  return withTime ? [...DATE_GROUPS, ...TIME_GROUPS] : DATE_GROUPS;
}

// Splits typed text into its groups. Digits fill the current group and spill into the next one
// when it is full; any other character closes a non-empty group early, so "1/3/1985" reads as
// day 1, month 3, year 1985.
function splitGroups(raw: string, withTime: boolean): string[] {
  const sizes = groupSizes(withTime);
  const groups: string[] = [""];
  for (const ch of raw) {
    let index = groups.length - 1;
    if (ch >= "0" && ch <= "9") {
      if (groups[index].length === sizes[index]) {
        if (index === sizes.length - 1) break;
        groups.push("");
        index += 1;
      }
      groups[index] += ch;
    } else if (groups[index] !== "" && index < sizes.length - 1) {
      groups.push("");
    }
  }
  return groups;
}

// Reformats what is in the field after a keystroke or a paste. `forward` is true when text was
// added: the separator after a full group is then written at once, so the caret sits where the
// next digit goes; while deleting it is left out, so Backspace is never stuck on a separator.
export function maskDateText(raw: string, withTime = false, forward = true): string {
  const iso = /^\s*(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2}))?\s*$/.exec(raw);
  if (iso) {
    const date = `${iso[3]}/${iso[2]}/${iso[1]}`;
    return withTime && iso[4] ? `${date} ${iso[4]}:${iso[5]}` : date;
  }
  const sizes = groupSizes(withTime);
  const groups = splitGroups(raw, withTime);
  let text = "";
  groups.forEach((group, i) => {
    if (i > 0) text += SEPARATORS[i - 1];
    text += group;
  });
  const last = groups.length - 1;
  const closed = groups[last] === "" && last > 0;
  if (forward && !closed && groups[last].length === sizes[last] && last < sizes.length - 1) text += SEPARATORS[last];
  return text;
}

export type DateTextState = { kind: "empty" } | { kind: "incomplete" } | { kind: "invalid" } | { kind: "valid"; value: string };

function isRealDate(year: number, month: number, day: number): boolean {
  const date = new Date(year, month - 1, day);
  return date.getFullYear() === year && date.getMonth() === month - 1 && date.getDate() === day;
}

// What the typed text means: nothing, not finished, impossible (31/02/1990, 25:00), or a value.
export function readDateText(text: string, withTime = false): DateTextState {
  if (text.trim() === "") return { kind: "empty" };
  const groups = splitGroups(text, withTime);
  const sizes = groupSizes(withTime);
  // Day, month and hours may be one digit when a separator closed them; the year has four digits
  // and the minutes two.
  const short = (i: number) => i === 0 || i === 1 || i === 3;
  if (groups.length < sizes.length || groups.some((g, i) => g.length !== sizes[i] && !(short(i) && g.length === 1)))
    return { kind: "incomplete" };
  const [day, month, year, hours, minutes] = groups.map(Number);
  if (year < 1000 || !isRealDate(year, month, day)) return { kind: "invalid" };
  const two = (n: number) => String(n).padStart(2, "0");
  const date = `${groups[2]}-${two(month)}-${two(day)}`;
  if (!withTime) return { kind: "valid", value: date };
  if (hours > 23 || minutes > 59) return { kind: "invalid" };
  return { kind: "valid", value: `${date}T${two(hours)}:${groups[4]}` };
}

const VALUE = /^(\d{4})-(\d{2})-(\d{2})(?:T(\d{2}):(\d{2}))?$/;

// True for a value the field hands out ("YYYY-MM-DD", or with "THH:MM" for date-time fields).
export function isDateValue(value: string, withTime = false): boolean {
  const m = VALUE.exec(value);
  if (!m || Boolean(m[4]) !== withTime) return false;
  if (!isRealDate(+m[1], +m[2], +m[3])) return false;
  return !withTime || (+m[4] <= 23 && +m[5] <= 59);
}

// A value as the field shows it: the interface's shared day/month/year and 24-hour time forms.
// Anything that is not a value (an unfinished entry kept in a draft) is shown as it was typed.
export function dateValueText(value: string, withTime = false, language?: string): string {
  if (!isDateValue(value, withTime)) return value;
  const [datePart, timePart] = value.split("T");
  const date = formatDate(datePart, language);
  if (!withTime) return date;
  return `${date} ${formatTime(`${datePart}T${timePart.replace(":", "h")}`, language)}`;
}

// Local calendar dates and values, without time-zone shifts.
export function valueToDate(value: string): Date | undefined {
  const m = VALUE.exec(value);
  if (!m) return undefined;
  return new Date(+m[1], +m[2] - 1, +m[3], m[4] ? +m[4] : 0, m[5] ? +m[5] : 0);
}

export function dateToValue(date: Date, time?: string): string {
  const pad = (n: number) => String(n).padStart(2, "0");
  const day = `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
  return time === undefined ? day : `${day}T${time}`;
}

// Where the caret goes after reformatting: after as many digits as stood before it.
export function caretAfterDigits(text: string, digits: number): number {
  if (digits === 0) return 0;
  let seen = 0;
  for (let i = 0; i < text.length; i += 1) {
    if (text[i] >= "0" && text[i] <= "9") {
      seen += 1;
      if (seen === digits) {
        let end = i + 1;
        // Step over a separator written just after the digit, so typing goes on in the next group.
        while (end < text.length && !(text[end] >= "0" && text[end] <= "9")) end += 1;
        return end;
      }
    }
  }
  return text.length;
}

export const countDigits = (text: string) => (text.match(/\d/g) ?? []).length;

// The message key for a typed date that cannot exist ("31/11/2026", "01/12/2026 25:00"), shown
// beside the field as it is typed; nothing for a value, an empty field or an unfinished entry.
export function dateTextError(value: string, withTime = false): string | null {
  if (value.trim() === "" || isDateValue(value, withTime)) return null;
  const typed = maskDateText(value, withTime);
  if (readDateText(typed, withTime).kind !== "invalid") return null;
  if (!withTime) return "components.date_field.invalid_date";
  const date = typed.split(" ")[0];
  return readDateText(date, false).kind === "invalid" ? "components.date_field.invalid_date" : "components.date_field.invalid_time";
}
