// Patient, note, billing and transcript data never leave in analytics or crash reports.
export const SENSITIVE_KEYS = [
  "patient",
  "patientName",
  "patient_name",
  "patientId",
  "patient_id",
  "note",
  "notes",
  "billing",
  "billingAmount",
  "billing_amount",
  "transcript",
  "sessionNotes",
  "session_notes",
  "sessionNote",
  "session_note",
] as const;

export const FILTERED = "[Filtered]";

const NAMED = new Set<string>(SENSITIVE_KEYS);
const FRAGMENTS = ["patient", "billing", "transcript", "sessionnote"];

export function isSensitiveKey(key: string): boolean {
  if (NAMED.has(key)) return true;
  const normalized = key.replace(/[^A-Za-z0-9]/g, "").toLowerCase();
  return normalized === "note" || normalized === "notes" || FRAGMENTS.some((f) => normalized.includes(f));
}

export function scrub<T>(value: T, seen = new WeakSet<object>()): T {
  if (Array.isArray(value)) {
    if (seen.has(value)) return FILTERED as T;
    seen.add(value);
    return value.map((item) => scrub(item, seen)) as T;
  }
  if (value !== null && typeof value === "object" && !(value instanceof Date)) {
    if (seen.has(value)) return FILTERED as T;
    seen.add(value);
    const out: Record<string, unknown> = {};
    for (const [key, entry] of Object.entries(value as Record<string, unknown>)) {
      out[key] = isSensitiveKey(key) ? FILTERED : scrub(entry, seen);
    }
    return out as T;
  }
  return value;
}

const SENSITIVE_WORDS = ["patient", "note", "billing", "transcript"];

export function mentionsSensitiveData(text: string | undefined | null): boolean {
  if (!text) return false;
  const lower = text.toLowerCase();
  return SENSITIVE_WORDS.some((word) => lower.includes(word));
}
