import { formatDateTime } from "../../components/format";
import { i18n, t } from "../../i18n";

// A size in the interface's language: "290,2 Ko" in French, "290.2 KB" in English, one decimal
// from the kilobyte on, the units named by the dictionaries.
function sizeText(bytes: number, maxUnit: number, language?: string): string {
  const units = t("backup.size.units").split("|");
  const lang = language ?? i18n.language ?? "fr";
  if (bytes < 1024) return `${new Intl.NumberFormat(lang).format(bytes)} ${units[0]}`;
  let value = bytes / 1024;
  let unit = 1;
  while (value >= 1024 && unit < maxUnit) {
    value /= 1024;
    unit += 1;
  }
  const number = new Intl.NumberFormat(lang, { minimumFractionDigits: 1, maximumFractionDigits: 1 }).format(value);
  return `${number} ${units[unit]}`;
}

// The backup list: bytes, then kilobytes and megabytes.
export function formatBackupSize(bytes: number, language?: string): string {
  return sizeText(bytes, 2, language);
}

// The first-run cloud card: up to gigabytes.
export function formatSnapshotSize(bytes: number, language?: string): string {
  return sizeText(bytes, 3, language);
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
