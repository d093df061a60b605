// The backend names a statistics month in French ("Décembre 2026"); another window language
// says it in its own words, French keeps the backend's text as it is.
const FRENCH_MONTHS = ["janvier", "février", "mars", "avril", "mai", "juin", "juillet", "août", "septembre", "octobre", "novembre", "décembre"];

export function monthLabel(label: string | null | undefined, language: string): string {
  const text = label ?? "";
  if (language.startsWith("fr")) return text;
  const parts = /^(\p{L}+) (\d{4})$/u.exec(text.trim());
  if (!parts) return text;
  const month = FRENCH_MONTHS.indexOf(parts[1].toLowerCase());
  if (month < 0) return text;
  return new Intl.DateTimeFormat(language, { month: "long", year: "numeric", timeZone: "UTC" }).format(Date.UTC(Number(parts[2]), month, 1));
}
