import { personName } from "../../components/personName";
import type { SearchGlobalResult } from "../../ipc/records";

export const SEARCH_DEBOUNCE_MS = 250;
export const SEARCH_MIN_CHARS = 2;
export const SUGGESTIONS_SHOWN = 5;
export const LISTBOX_ID = "global-search-listbox";
export const optionId = (index: number) => `global-search-option-${index}`;

export const EMPTY_RESULT: SearchGlobalResult = { patients: [], notes: [] };

export interface SuggestionEntry {
  kind: "patient" | "note";
  id: string;
  patientId: string;
  label: string;
  snippet: string;
  matchSource?: string;
  // The note's session start as stored, to open that session on the notes tab.
  sessionDate?: string;
}

// Long enough to search: the trimmed text in UTF-16 code units, as the field counts.
export const searchable = (text: string) => text.trim().length >= SEARCH_MIN_CHARS;

// The backend sends snippets as plain text already cut from the note's text (its markup gone):
// they are shown as text, never read as markup, so a "<" the practitioner typed stays a "<".
// Only runs of white space become one space.
export function cleanSnippet(text: string | null | undefined): string {
  if (!text) return "";
  return text.replace(/\s+/g, " ").trim();
}

export interface HighlightPart {
  text: string;
  marked: boolean;
}

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

// Pieces of `text` split at every occurrence of the query as typed, ignoring case; accents count.
export function highlightParts(text: string, query: string): HighlightPart[] {
  if (query.trim() === "" || text === "") return [{ text, marked: false }];
  const pattern = new RegExp(`(${escapeRegExp(query)})`, "gi");
  const needle = query.toLowerCase();
  return text
    .split(pattern)
    .filter((piece) => piece !== "")
    .map((piece) => ({ text: piece, marked: piece.toLowerCase() === needle }));
}

// "%Y-%m-%dT%Hh%M" (or an ISO text) read as local time; nothing when it is not a date.
export function parseSessionDate(text: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2})[h:](\d{2}))?/.exec(text.trim());
  if (!m) return null;
  const [, y, mo, d, h, mi] = m;
  const date = new Date(Number(y), Number(mo) - 1, Number(d), Number(h ?? 0), Number(mi ?? 0));
  if (Number.isNaN(date.getTime()) || date.getMonth() !== Number(mo) - 1 || date.getDate() !== Number(d)) return null;
  return date;
}

export function sessionDateLabel(text: string, language: string): string | null {
  const date = parseSessionDate(text);
  if (!date) return null;
  return new Intl.DateTimeFormat(language.startsWith("fr") ? "fr-FR" : "en-GB", {
    day: "2-digit",
    month: "2-digit",
    year: "numeric",
  }).format(date);
}

export function flattenResults(result: SearchGlobalResult, language: string): SuggestionEntry[] {
  const patients: SuggestionEntry[] = result.patients.map((p) => ({
    kind: "patient",
    id: String(p.patient_id),
    patientId: String(p.patient_id),
    label: personName(p),
    snippet: p.snippet ?? "",
  }));
  const notes: SuggestionEntry[] = result.notes.map((n) => {
    const date = sessionDateLabel(n.session_date, language);
    const name = personName({ first_name: n.patient_first_name, last_name: n.patient_last_name, preferred_first_name: n.patient_preferred_first_name });
    return {
      kind: "note",
      id: String(n.note_id),
      patientId: String(n.patient_id),
      label: date ? `${name} · ${date}` : name,
      snippet: cleanSnippet(n.snippet),
      matchSource: n.match_source ?? "lexical",
      sessionDate: n.session_date,
    };
  });
  return [...patients, ...notes];
}
