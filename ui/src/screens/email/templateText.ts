import { sanitizeNoteHtml } from "../../shared/notes/noteMarkup";

export const PLACEHOLDERS = [
  { key: "first_name", text: "{{first_name}}", label: "settings.smtp.templates.insert_first_name", shortcut: "p" },
  { key: "last_name", text: "{{last_name}}", label: "settings.smtp.templates.insert_last_name", shortcut: "n" },
  { key: "current_month", text: "{{current_month}}", label: "settings.smtp.templates.insert_current_month", shortcut: "m" },
  { key: "session_month", text: "{{session_month}}", label: "settings.smtp.templates.insert_invoice_month", shortcut: "i" },
  { key: "year", text: "{{year}}", label: "settings.smtp.templates.insert_year", shortcut: "y" },
] as const;

const monthName = (date: Date, language: string) => new Intl.DateTimeFormat(language, { month: "long" }).format(date);

// The sample values of the preview, by placeholder name (the French aliases included).
export function sampleValues(language: string, now = new Date()): Record<string, string> {
  const current = monthName(now, language);
  const march = monthName(new Date(2026, 2, 15), language);
  return {
    first_name: "Alice", prenom: "Alice",
    last_name: "Martin", nom: "Martin",
    current_month: current,
    session_month: march, invoice_month: march, month: march, mois: march,
    year: "2026", année: "2026", annee: "2026",
    invoice_count: "3",
  };
}

export function fillSample(template: string, values: Record<string, string>): string {
  return template.replace(/\{\{\s*([\p{L}_]+)\s*\}\}/gu, (whole, name: string) => values[name] ?? whole);
}

const escapeText = (text: string) => text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

// A stored body as the editor takes it: markup as it is; plain text (the defaults) as paragraphs,
// a blank line between two, and line breaks inside.
export function bodyAsMarkup(body: string | null | undefined): string {
  const value = body ?? "";
  if (/<[a-z][\s\S]*?>/i.test(value)) return value;
  if (value.trim() === "") return "";
  return value
    .split(/\r?\n\s*\r?\n/)
    .map((block) => `<p>${escapeText(block).replace(/\r?\n/g, "<br>")}</p>`)
    .join("");
}

// The preview's body: samples filled in, empty paragraphs kept visible, then the one sanitizer.
export function previewTemplateBody(body: string, values: Record<string, string>): string {
  const filled = fillSample(bodyAsMarkup(body), values).replace(/<p>\s*<\/p>/g, "<p><br></p>");
  return sanitizeNoteHtml(filled);
}

// Puts `insert` in place of the selection of `value`; answers the text and the caret after it.
export function insertAt(value: string, start: number | null, end: number | null, insert: string): { text: string; caret: number } {
  const from = start ?? value.length;
  const to = end ?? from;
  return { text: value.slice(0, from) + insert + value.slice(to), caret: from + insert.length };
}
