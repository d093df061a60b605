// The backend's row reasons and CSV errors, which it writes in English, as the interface's own texts.
// A reason no pattern knows is shown as the backend wrote it.
import type { TFunction } from "i18next";

type T = TFunction;

// A pattern, its text's key, the names of its captured values, and those of them that are numbers
// (the text formats them: amounts in euros in the interface's language).
type Pattern = [RegExp, string, string[], string[]?];

const rowReasons: Pattern[] = [
  [/^Missing patient ID$/, "missing_patient_id", []],
  [/^Implausible row: birth date (\S+) is in the future/, "birth_date_future", ["date"]],
  [/^Implausible row: patient name contains control characters/, "control_characters", []],
  [/^Implausible row: patient has (\d+) sessions which exceeds the plausible maximum of (\d+)/, "too_many_sessions", ["count", "max"]],
  [/^Invalid date\/time: Date is empty$/, "date_empty", []],
  [/^Invalid date\/time: Invalid date '(.*)', expected DD\/MM\/YYYY$/s, "invalid_date", ["value"]],
  [/^Invalid date\/time: Invalid time '(.*)', expected HHhmm$/s, "invalid_time", ["value"]],
  [/^Patient error: (.*)$/s, "patient_error", ["detail"]],
  [/^Invalid upcoming_status_action: (.*)$/s, "invalid_upcoming_action", ["value"]],
  [/^Session insert error: (.*)$/s, "session_insert_error", ["detail"]],
  [/^Unknown status: (.*)$/s, "unknown_status", ["value"]],
  [/^Invalid date format$/, "invalid_date_format", []],
  [/^Invalid amount '(.*)': expected XX,XX$/s, "invalid_amount", ["value"]],
  [/^Missing patient name$/, "missing_patient_name", []],
  [/^Patient not found$/, "patient_not_found", []],
  [/^No session found for this patient on this date$/, "no_session_on_date", []],
  [/^Multiple sessions can match this transaction$/, "multiple_sessions", []],
  [/^Ambiguous row unresolved \(please select a session\)$/, "ambiguous_unresolved", []],
  [/^Selected session is not a valid candidate$/, "not_a_candidate", []],
  [/^Session not found for update$/, "session_vanished", []],
  [/^No matching session$/, "no_matching_session", []],
  [/^Invalid row$/, "invalid_row", []],
  [/^Tariff creation declined$/, "tariff_declined", []],
  [/^Not a payment: (.*)$/s, "not_a_payment", ["value"]],
  [/^Negative amount '(.*)': a refund marks no session paid$/s, "refund", ["value"]],
  [/^Duplicate of row (\d+)$/, "duplicate", ["row"]],
  [/^Amount (\d+(?:\.\d+)?) EUR is above the largest tariff, (\d+) EUR$/, "above_tariff_limit", ["value", "max"], ["value", "max"]],
];

function matchText(patterns: Pattern[], prefix: string, text: string, t: T): string | null {
  for (const [pattern, key, names, numbers = []] of patterns) {
    const m = pattern.exec(text);
    if (!m) continue;
    const params: Record<string, string | number> = {};
    names.forEach((name, i) => (params[name] = numbers.includes(name) ? Number(m[i + 1]) : m[i + 1]));
    return t(`${prefix}.${key}`, params);
  }
  return null;
}

export function importReasonText(reason: string | null | undefined, t: T): string {
  if (!reason) return "-";
  return matchText(rowReasons, "imports.reason", reason, t) ?? reason;
}

const readerErrors: Pattern[] = [[/^quoted field opened on line (\d+) is never closed$/, "unclosed_quote", ["line"]]];

function readerErrorText(detail: string, t: T): string {
  return matchText(readerErrors, "imports.csv_error", detail, t) ?? detail;
}

// The CSV reader's failures of a scan or an import, or null for any other failure.
export function csvFailureText(message: string, t: T): string | null {
  const text = message.replace(/^Validation error: /, "");
  let m = /^File too large: (\d+) bytes, the limit is 20 MB$/.exec(text);
  if (m) return t("imports.csv_error.too_large", { size: Math.round(Number(m[1]) / 104857.6) / 10 });
  m = /^CSV parse error at row (\d+): (.*)$/s.exec(text);
  if (m) return t("imports.csv_error.row", { row: m[1], detail: readerErrorText(m[2], t) });
  m = /^Failed to read CSV headers: (.*)$/s.exec(text);
  if (m) return t("imports.csv_error.headers", { detail: readerErrorText(m[1], t) });
  return null;
}

// The toast of an import the backend refused as a whole.
export function importFailureText(error: unknown, t: T): string {
  const message = error instanceof Error ? error.message : String(error);
  return `${t("import.error.import_failed")} : ${csvFailureText(message, t) ?? message}`;
}
