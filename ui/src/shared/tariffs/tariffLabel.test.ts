import { describe, expect, it } from "vitest";
import { changeAppLanguage } from "../../i18n";
import { displayedTariffLabel } from "./tariffLabel";

describe("the built-in cancellation tariff's label", () => {
  it.each([
    ["fr", "default-cancellation-tariff", "Cancellation (default)", "Annulation (par défaut)"],
    ["en", "default-cancellation-tariff", "Cancellation (default)", "Cancellation (default)"],
    ["fr", "default-cancellation-tariff", "Annulation tardive", "Annulation tardive"],
    ["fr", "tariff-1", "Cancellation (default)", "Cancellation (default)"],
  ])("in %s, %s labelled %s shows %s", async (language, legacy_id, label, shown) => {
    await changeAppLanguage(language as "fr" | "en");
    expect(displayedTariffLabel({ legacy_id, label })).toBe(shown);
    await changeAppLanguage("fr");
  });
});
