import { regionalFormat } from "../i18n";

// Locale-aware formatting for the current language's regional tag. Number formatters are built
// once per tag and kind.
const cache = new Map<string, Intl.NumberFormat>();

function numberFormat(kind: string, tag: string, options: Intl.NumberFormatOptions): Intl.NumberFormat {
  const key = `${tag}|${kind}`;
  let format = cache.get(key);
  if (!format) {
    format = new Intl.NumberFormat(tag, options);
    cache.set(key, format);
  }
  return format;
}

export const MISSING = "—";

const CURRENCY_DECIMALS: Record<string, number> = { EUR: 2, CHF: 2, MGA: 0 };

export function currencyDecimals(currency: string): number {
  return CURRENCY_DECIMALS[currency.toUpperCase()] ?? 2;
}

export function formatMoney(amount: number | null | undefined, currency = "EUR", language?: string): string {
  if (amount === null || amount === undefined || Number.isNaN(amount)) return MISSING;
  const tag = regionalFormat(language);
  const decimals = currency.toUpperCase() === "MGA" ? 0 : 2;
  return numberFormat(`money:${currency}:${decimals}`, tag, {
    style: "currency",
    currency,
    minimumFractionDigits: decimals,
    maximumFractionDigits: decimals,
  }).format(amount);
}

export function formatMinorAmount(amountMinor: number | null | undefined, currency = "EUR", language?: string): string {
  if (amountMinor === null || amountMinor === undefined) return MISSING;
  if (!Number.isInteger(amountMinor)) throw new Error(`amountMinor must be an integer, got ${amountMinor}`);
  const decimals = currencyDecimals(currency);
  const tag = regionalFormat(language);
  return numberFormat(`minor:${currency}:${decimals}`, tag, {
    style: "currency",
    currency,
    minimumFractionDigits: decimals,
    maximumFractionDigits: decimals,
  }).format(amountMinor / 10 ** decimals);
}

export function formatNumber(value: number, language?: string): string {
  return numberFormat("number", regionalFormat(language), {}).format(value);
}

// Figures already in percent, with exactly one decimal.
export function formatPercent(value: number, language?: string): string {
  return numberFormat("percent", regionalFormat(language), { minimumFractionDigits: 1, maximumFractionDigits: 1 }).format(value);
}

// A share already in percent as the language writes one, one decimal: "12,5 %" in French (a
// narrow no-break space before the sign), "12.5%" in English.
export function formatShare(value: number, language?: string): string {
  return numberFormat("share", regionalFormat(language), { style: "percent", minimumFractionDigits: 1, maximumFractionDigits: 1 }).format(value / 100);
}

// A signed change ("+3,5 %" or "-2"); zero has no sign. Percentages come already in percent.
export function formatDelta(value: number, asPercent = true, language?: string): string {
  const tag = regionalFormat(language);
  if (asPercent) {
    return numberFormat("delta%", tag, { style: "percent", maximumFractionDigits: 1, signDisplay: "exceptZero" }).format(value / 100);
  }
  return numberFormat("delta", tag, { signDisplay: "exceptZero" }).format(value);
}

// Dates as text: the local session form "2026-01-05T14h30", a bare date (local midnight), a date and
// a time separated by a space, or any timestamp the platform reads.
export function parseDate(value: string | number | Date | null | undefined): Date | null {
  if (value === null || value === undefined || value === "") return null;
  if (value instanceof Date) return Number.isNaN(value.getTime()) ? null : value;
  if (typeof value === "number") {
    const d = new Date(value);
    return Number.isNaN(d.getTime()) ? null : d;
  }
  const text = value.trim();
  let m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2})h(\d{2})$/.exec(text);
  if (m) return local(+m[1], +m[2], +m[3], +m[4], +m[5]);
  m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (m) return local(+m[1], +m[2], +m[3], 0, 0);
  m = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2})(?::(\d{2}))?$/.exec(text);
  if (m) return local(+m[1], +m[2], +m[3], +m[4], +m[5], m[6] ? +m[6] : 0);
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? null : d;
}

function local(y: number, mo: number, d: number, h: number, mi: number, s = 0): Date | null {
  const date = new Date(y, mo - 1, d, h, mi, s);
  return date.getMonth() === mo - 1 && date.getDate() === d ? date : null;
}

type DateInput = string | number | Date | null | undefined;

// The forms of a date as text. Building a date formatter costs far more than formatting with one (a
// list of fifty rows built a hundred of them at each drawing): each is built once per tag and form,
// in the time zone of the moment it was built.
const DATE_FORMS = {
  date: { day: "2-digit", month: "2-digit", year: "numeric" },
  medium: { day: "numeric", month: "short", year: "numeric" },
  time: { hour: "2-digit", minute: "2-digit" },
  dateTime: { day: "2-digit", month: "2-digit", year: "numeric", hour: "2-digit", minute: "2-digit" },
  monthYear: { month: "long", year: "numeric" },
} satisfies Record<string, Intl.DateTimeFormatOptions>;
type DateForm = keyof typeof DATE_FORMS;

const dateCache = new Map<string, Intl.DateTimeFormat>();

function dateFormat(form: DateForm, tag: string): Intl.DateTimeFormat {
  const key = `${tag}|${form}`;
  let format = dateCache.get(key);
  if (!format) {
    format = new Intl.DateTimeFormat(tag, DATE_FORMS[form]);
    dateCache.set(key, format);
  }
  return format;
}

function formatWith(value: DateInput, form: DateForm, language?: string, empty = ""): string {
  const date = parseDate(value);
  if (!date) return empty;
  return dateFormat(form, regionalFormat(language)).format(date);
}

export const formatDate = (value: DateInput, language?: string) => formatWith(value, "date", language);

// The breadcrumbs' medium form (day, abbreviated month, year): a dash when the date is unreadable.
export const formatDateMedium = (value: DateInput, language?: string) => formatWith(value, "medium", language, MISSING);

export const formatTime = (value: DateInput, language?: string) => formatWith(value, "time", language);

export const formatDateTime = (value: DateInput, language?: string) => formatWith(value, "dateTime", language);

export const formatMonthYear = (value: DateInput, language?: string) => formatWith(value, "monthYear", language);
