import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { i18n } from "../i18n";
import { formatMinorInput, localeSeparators, minorFromDecimalText, parseMoneyInput, toMinorUnits } from "./money";
import { MoneyInput } from "./MoneyInput";

afterEach(() => void i18n.changeLanguage("fr"));

describe("minor units from amounts", () => {
  it.each<[number, number, number]>([
    [1.005, 2, 101],
    [0.285, 2, 29],
    [9.995, 2, 1000],
    [60, 2, 6000],
    [65.5, 2, 6550],
    [0.1 + 0.2, 2, 30],
    [1000.01, 2, 100001],
    [1499.5, 0, 1500],
    [5_000_000, 0, 5_000_000],
    [1e-7, 2, 0],
    [0.005, 2, 1],
    [-1.005, 2, -101],
    [Number.NaN, 2, 0],
  ])("%s with %s decimals is %s minor units", (amount, decimals, minor) => {
    expect(toMinorUnits(amount, decimals)).toBe(minor);
  });

  it.each<[string, number, number | null]>([
    ["12.345", 2, 1235],
    ["12.344", 2, 1234],
    ["007.5", 2, 750],
    [".5", 2, 50],
    ["5.", 2, 500],
    ["1e3", 2, 100000],
    ["1.5e-1", 2, 15],
    ["", 2, null],
    [".", 2, null],
    ["1,5", 2, null],
    ["abc", 2, null],
  ])("the text %j with %s decimals is %s", (text, decimals, minor) => {
    expect(minorFromDecimalText(text, decimals)).toBe(minor);
  });
});

describe("the money input's text", () => {
  const fr = () => localeSeparators("fr");
  const en = () => localeSeparators("en");

  it("takes the locale's separators from its formatting of 1000.1", () => {
    expect(en()).toEqual({ decimal: ".", group: "," });
    expect(fr().decimal).toBe(",");
    expect(fr().group.trim()).toBe("");
  });

  it.each<[number, number, "fr" | "en", string]>([
    [5000, 2, "en", "50.00"],
    [150000, 2, "en", "1,500.00"],
    [5, 2, "en", "0.05"],
    [5_000_000, 0, "en", "5,000,000"],
    [0, 2, "en", "0.00"],
  ])("%s minor units with %s decimals read %j in %s", (minor, decimals, lang, text) => {
    expect(formatMinorInput(minor, decimals, lang === "en" ? en() : fr())).toBe(text);
  });

  it("shows French amounts with a comma and a blank between thousands", () => {
    expect(formatMinorInput(150000, 2, fr())).toBe(`1${fr().group}500,00`);
  });

  it.each<[string, "fr" | "en", number, number | null]>([
    ["1,005", "fr", 2, 101],
    ["1 500,5", "fr", 2, 150050],
    ["1,500.5", "en", 2, 150050],
    ["0.285", "en", 2, 29],
    ["", "en", 2, 0],
    ["1.2.3", "en", 2, null],
    ["800", "en", 0, 800],
  ])("the typed text %j (%s, %s decimals) is %s", (text, lang, decimals, minor) => {
    expect(parseMoneyInput(text, decimals, lang === "en" ? en() : fr())).toBe(minor);
  });
});

function Harness({ onMinor, currency = "EUR", start = 5000 }: { onMinor: (minor: number) => void; currency?: string; start?: number }) {
  const [minor, setMinor] = useState(start);
  return (
    <MoneyInput
      aria-label="amount"
      valueMinor={minor}
      currency={currency}
      onChangeMinor={(m) => {
        setMinor(m);
        onMinor(m);
      }}
    />
  );
}

describe("MoneyInput", () => {
  it("reports each edit in minor units, refuses a minus sign and shows the currency's decimals again once left", async () => {
    await i18n.changeLanguage("en");
    const onMinor = vi.fn();
    render(<Harness onMinor={onMinor} />);
    const input = screen.getByLabelText<HTMLInputElement>("amount");
    expect(input.value).toBe("50.00");
    fireEvent.change(input, { target: { value: "-9.995" } });
    expect(input.value).toBe("9.995");
    expect(onMinor).toHaveBeenLastCalledWith(1000);
    fireEvent.blur(input);
    expect(input.value).toBe("10.00");
    fireEvent.change(input, { target: { value: "" } });
    expect(onMinor).toHaveBeenLastCalledWith(0);
  });

  it("shows MGA without decimals", async () => {
    await i18n.changeLanguage("en");
    render(<Harness onMinor={vi.fn()} currency="MGA" start={1500} />);
    expect(screen.getByLabelText<HTMLInputElement>("amount").value).toBe("1,500");
  });
});
