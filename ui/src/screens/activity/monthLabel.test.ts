import { describe, expect, it } from "vitest";
import { monthLabel } from "./monthLabel";

describe("a statistics month in the window's language", () => {
  it.each([
    ["Décembre 2026", "en", "December 2026"],
    ["Janvier 2027", "en", "January 2027"],
    ["Août 2025", "en", "August 2025"],
    ["Février 2024", "en-GB", "February 2024"],
    ["  Mars 2025 ", "en", "March 2025"],
    ["décembre 2026", "en", "December 2026"],
    // French keeps the backend's own text.
    ["Décembre 2026", "fr", "Décembre 2026"],
    ["Décembre 2026", "fr-FR", "Décembre 2026"],
    // What is not a French month and a year is shown as it came.
    ["Decembre 2026", "en", "Decembre 2026"],
    ["Décembre 26", "en", "Décembre 26"],
    ["Décembre 2026 bis", "en", "Décembre 2026 bis"],
    ["2026 Décembre", "en", "2026 Décembre"],
    ["Le Décembre 2026", "en", "Le Décembre 2026"],
    ["", "en", ""],
  ])("%j in %s reads %j", (label, language, expected) => {
    expect(monthLabel(label, language)).toBe(expected);
  });

  it("knows every month of the year", () => {
    const french = ["Janvier", "Février", "Mars", "Avril", "Mai", "Juin", "Juillet", "Août", "Septembre", "Octobre", "Novembre", "Décembre"];
    const english = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"];
    expect(french.map((month) => monthLabel(`${month} 2026`, "en"))).toEqual(english.map((month) => `${month} 2026`));
  });

  it("reads a missing label as nothing", () => {
    expect(monthLabel(undefined, "en")).toBe("");
    expect(monthLabel(null, "fr")).toBe("");
  });
});
