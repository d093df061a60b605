import { regionalFormat } from "../i18n";
import { currencyDecimals } from "./format";

// Amounts become minor units from their shortest decimal text, never by multiplying a double:
// 1.005 × 100 is 100.49999999999999 in binary, while its text "1.005" rounds to 101.

// The minor units of a decimal text ("12.5", "1.005", "1e-7"), rounded half away from zero to
// `decimals` digits; null for anything that is not a plain finite number.
export function minorFromDecimalText(text: string, decimals: number): number | null {
  const m = /^([+-]?)(\d*)(?:\.(\d*))?(?:e([+-]?\d+))?$/i.exec(text.trim());
  if (!m || (m[2] === "" && (m[3] ?? "") === "")) return null;
  const negative = m[1] === "-";
  let digits = m[2] + (m[3] ?? "");
  // Position of the decimal point within `digits`.
  let point = m[2].length + (m[4] ? Number(m[4]) : 0);
  if (point < 0) {
    digits = "0".repeat(-point) + digits;
    point = 0;
  }
  const whole = point + decimals;
  const padded = digits.padEnd(whole + 1, "0");
  const kept = padded.slice(0, whole) || "0";
  const roundUp = padded.charCodeAt(whole) >= 53; // "5" or more
  let minor = Number(kept) + (roundUp ? 1 : 0);
  if (!Number.isFinite(minor)) return null;
  if (negative && minor !== 0) minor = -minor;
  return minor;
}

// Minor units of an amount in major units, through its shortest text.
export function toMinorUnits(amount: number, decimals: number): number {
  if (!Number.isFinite(amount)) return 0;
  return minorFromDecimalText(String(amount), decimals) ?? 0;
}

export function toMajorUnits(minor: number, decimals: number): number {
  return minor / 10 ** decimals;
}

export const minorForCurrency = (amount: number, currency: string) => toMinorUnits(amount, currencyDecimals(currency));

export interface Separators {
  decimal: string;
  group: string;
}

// The locale's separators, read from its formatting of 1000.1; "." and a blank when absent.
export function localeSeparators(language?: string): Separators {
  const parts = new Intl.NumberFormat(regionalFormat(language)).formatToParts(1000.1);
  return {
    decimal: parts.find((p) => p.type === "decimal")?.value ?? ".",
    group: parts.find((p) => p.type === "group")?.value ?? " ",
  };
}

const isBlank = (c: string) => /\s/.test(c);

// A minor amount as the input shows it: exactly the currency's decimals, grouped by thousands.
export function formatMinorInput(minor: number, decimals: number, seps: Separators): string {
  const negative = minor < 0;
  const digits = String(Math.abs(Math.trunc(minor))).padStart(decimals + 1, "0");
  const intPart = digits.slice(0, digits.length - decimals);
  const fraction = digits.slice(digits.length - decimals);
  const grouped = intPart.replace(/\B(?=(\d{3})+(?!\d))/g, seps.group);
  return (negative ? "-" : "") + grouped + (decimals > 0 ? seps.decimal + fraction : "");
}

// Typed text to minor units: group separators and blanks dropped, the decimal separator read as a
// point; an empty text is 0, an unreadable one null.
export function parseMoneyInput(text: string, decimals: number, seps: Separators): number | null {
  let plain = "";
  for (const c of text) {
    if (c === seps.group || isBlank(c)) continue;
    plain += c === seps.decimal ? "." : c;
  }
  if (plain === "") return 0;
  if (!/^\d*\.?\d*$/.test(plain) || plain === ".") return null;
  return minorFromDecimalText(plain, decimals);
}

// What the input lets through: digits, separators and blanks; never a minus sign.
export function sanitizeMoneyText(text: string, seps: Separators): string {
  let out = "";
  for (const c of text) if (/\d/.test(c) || c === seps.decimal || c === seps.group || isBlank(c)) out += c;
  return out;
}

// What is wrong with a typed amount, before it is cleaned: a minus sign, or a character that is
// neither a digit, a separator nor a space ("abc", "12€"). Nothing for a text the field can read.
export type MoneyTextProblem = "negative" | "not_a_number";
export function moneyTextProblem(text: string, seps: Separators): MoneyTextProblem | null {
  if (text.includes("-")) return "negative";
  return sanitizeMoneyText(text, seps) === text ? null : "not_a_number";
}
