import { describe, expect, it } from "vitest";
import { localeSeparators, moneyTextProblem, parseMoneyInput, sanitizeMoneyText } from "./money";

// An amount is typed or pasted with whatever blank the source used between thousands: a space, the
// no-break space of a word processor or a bank's page, or the narrow one French formatting writes.
describe("blanks inside a typed amount", () => {
  const seps = { fr: localeSeparators("fr"), en: localeSeparators("en") };

  it.each<[string, "fr" | "en", number]>([
    ["1 234,50", "fr", 123450],
    ["1\u00a0234,50", "fr", 123450],
    ["1\u202f234,50", "fr", 123450],
    ["\u00a012,5\u00a0", "fr", 1250],
    ["1\u00a0234.50", "en", 123450],
    ["1\u202f234.50", "en", 123450],
    ["1,234\u00a0.50", "en", 123450],
  ])("reads %j (%s)", (text, lang, minor) => {
    expect(parseMoneyInput(text, 2, seps[lang])).toBe(minor);
    expect(sanitizeMoneyText(text, seps[lang])).toBe(text);
    expect(moneyTextProblem(text, seps[lang])).toBeNull();
  });

  it.each<[string, string, "negative" | "not_a_number"]>([
    ["12\u00a0€", "12\u00a0", "not_a_number"],
    ["-1\u00a0000", "1\u00a0000", "negative"],
    ["1\u00a0a", "1\u00a0", "not_a_number"],
    // An amount copied from a French page, as Intl writes it: the sign is refused, the blanks kept.
    ["1\u202f234,50\u00a0€", "1\u202f234,50\u00a0", "not_a_number"],
  ])("still refuses %j, keeping %j", (text, kept, problem) => {
    expect(moneyTextProblem(text, seps.fr)).toBe(problem);
    expect(sanitizeMoneyText(text, seps.fr)).toBe(kept);
  });
});
