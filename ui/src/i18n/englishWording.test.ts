import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { changeAppLanguage, i18n, t } from ".";

beforeEach(() => changeAppLanguage("en"));
afterEach(() => changeAppLanguage("fr"));

describe("the English window's wording", () => {
  // Counts that may be 1 are written by the plural rules, not as a plural always.
  it.each([
    ["sessions.selection.select_all_filtered", { count: 1 }, "Select the 1 filtered session"],
    ["sessions.selection.select_all_filtered", { count: 2 }, "Select all 2 filtered sessions"],
    ["activity_tracking.cabinet.sample_size", { count: 1 }, "Based on 1 patient with at least 2 completed sessions"],
    ["activity_tracking.cabinet.sample_size", { count: 12 }, "Based on 12 patients with at least 2 completed sessions"],
  ])("%s with %j reads %j", (key, params, expected) => {
    expect(t(key, params)).toBe(expected);
  });

  it("writes email one way", () => {
    const texts = Object.entries(i18n.getResourceBundle("en", "translation") as Record<string, string>);
    expect(texts.filter(([, text]) => /e-mail/i.test(text)).map(([key]) => key)).toEqual([]);
    expect(t("sessions.column.email")).toBe("Email");
  });
});
