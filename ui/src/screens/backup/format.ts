import { formatDateTime } from "../../components/format";

// The backup list: bytes, then KB and MB with one decimal.
export function formatBackupSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

// The first-run cloud card: up to GB.
export function formatSnapshotSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  const units = ["KB", "MB", "GB"];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value.toFixed(1)} ${units[unit]}`;
}

// UNIX seconds as a local date and time; nothing when absent or invalid.
export function formatUnixDateTime(seconds: number | null | undefined, language?: string): string {
  if (typeof seconds !== "number" || !Number.isFinite(seconds)) return "";
  return formatDateTime(seconds * 1000, language);
}

// A date-time text in whole seconds, 0 when it does not parse.
export function parsedSeconds(text: string | null | undefined): number {
  const ms = typeof text === "string" ? Date.parse(text) : NaN;
  return Number.isFinite(ms) ? Math.floor(ms / 1000) : 0;
}
