import { describe, expect, it } from "vitest";
import { formatMinorInput, localeSeparators, minorForCurrency, minorFromDecimalText, parseMoneyInput, toMajorUnits } from "./money";

// The edges of the amount texts: exponents of two digits, blanks around, values too small or too
// large for their decimals, a sign on zero, and what only the typed-text guard stops.
describe("amount texts at their edges", () => {
  it.each<[string, number, number | null]>([
    [" 12.5 ", 2, 1250],
    ["2.5e10", 0, 25_000_000_000],
    ["1e-10", 2, 0],
    ["567e-6", 2, 0],
    ["567e-5", 2, 1],
    ["-0.001", 2, 0],
    ["1e400", 2, null],
  ])("the text %j with %s decimals is %s", (text, decimals, minor) => {
    expect(minorFromDecimalText(text, decimals)).toBe(minor);
  });

  it("reads a typed amount as digits and separators only", () => {
    const en = localeSeparators("en");
    // minorFromDecimalText reads these; a typed amount may not hold them.
    expect(parseMoneyInput("1e5", 2, en)).toBeNull();
    expect(parseMoneyInput("+5", 2, en)).toBeNull();
    expect(parseMoneyInput(".", 2, en)).toBeNull();
  });

  it("converts between major and minor units of a currency", () => {
    expect(toMajorUnits(12345, 2)).toBe(123.45);
    expect(toMajorUnits(500, 0)).toBe(500);
    expect(minorForCurrency(12.5, "EUR")).toBe(1250);
    expect(minorForCurrency(1500, "MGA")).toBe(1500);
  });

  it("shows a negative amount with its sign", () => {
    expect(formatMinorInput(-150000, 2, localeSeparators("en"))).toBe("-1,500.00");
    expect(formatMinorInput(-7, 0, localeSeparators("en"))).toBe("-7");
  });
});
