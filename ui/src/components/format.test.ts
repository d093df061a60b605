import { afterEach, describe, expect, it } from "vitest";
import { i18n } from "../i18n";
import { formatDate, formatDateMedium, formatDateTime, formatMonthYear, formatTime } from "./format";

afterEach(async () => {
  await i18n.changeLanguage("fr");
});

// Intl output uses narrow and plain no-break spaces; compare on ordinary ones.
const spaces = (text: string) => text.replace(/[\u00a0\u202f]/g, " ");

describe("date formats", () => {
  it("keeps each form and each language apart, whichever came first", async () => {
    // Every form, then the language switched and every form again: a formatter kept for one form
    // or one language is never handed out for another.
    const forms = () =>
      [formatDate, formatDateMedium, formatTime, formatDateTime, formatMonthYear].map((format) => spaces(format("2026-03-02T10h05")));
    expect(forms()).toEqual(["02/03/2026", "2 mars 2026", "10:05", "02/03/2026 10:05", "mars 2026"]);
    await i18n.changeLanguage("en");
    expect(forms()).toEqual(["02/03/2026", "2 Mar 2026", "10:05", "02/03/2026, 10:05", "March 2026"]);
    // A language named by the caller wins over the current one.
    expect(formatMonthYear("2026-03-02T10h05", "fr")).toBe("mars 2026");
    expect(formatDate("not a date", "fr")).toBe("");
  });
});
