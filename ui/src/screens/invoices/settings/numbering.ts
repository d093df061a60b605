// The numbering panel's own rules: its live preview and what the template field accepts.
export const NUMBER_FORMATS = ["YEAR_SEQ", "YEARMONTH_SEQ", "SEQ", "CUSTOM"] as const;
export type NumberFormat = (typeof NUMBER_FORMATS)[number];

export const TEMPLATE_MAX = 40;
export const PADDING_MIN = 1;
export const PADDING_MAX = 10;
export const NEXT_MIN = 1;
export const NEXT_MAX = 9_999_999;

// Only these characters may be typed in a template; the rest is dropped as it is typed.
export function filterTemplate(text: string): string {
  return text.replace(/[^A-Za-z0-9\-/_(){}]/g, "").slice(0, TEMPLATE_MAX);
}

const two = (n: number) => String(n).padStart(2, "0");

// The number the next invoice would get, as the backend renders it.
export function previewNumber(
  format: string,
  template: string | null,
  prefix: string,
  next: number,
  padding: number,
  date: Date,
): string {
  const seq = String(Math.max(0, Math.trunc(next))).padStart(Math.max(0, Math.trunc(padding)), "0");
  const year = String(date.getFullYear());
  const month = two(date.getMonth() + 1);
  const trimmed = prefix.trim();
  // A prefix typed with its own separator ("F-", "FAC/") is not given a second one.
  const dashed = (...parts: string[]) => (!trimmed ? "" : /[-/_]$/.test(trimmed) ? trimmed : `${trimmed}-`) + parts.join("-");
  switch (format) {
    case "YEARMONTH_SEQ":
      return dashed(`${year}${month}`, seq);
    case "SEQ":
      return dashed(seq);
    case "CUSTOM":
      return (template ?? "").split("{prefix}").join(trimmed).split("{year}").join(year).split("{month}").join(month).split("{seq}").join(seq);
    default:
      return dashed(year, seq);
  }
}
