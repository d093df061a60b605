import { useState, type InputHTMLAttributes, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { currencyDecimals } from "./format";
import { formatMinorInput, localeSeparators, parseMoneyInput, sanitizeMoneyText } from "./money";

export interface MoneyInputProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "value" | "onChange" | "type"> {
  valueMinor: number;
  currency: string;
  // Each edit, as the minor amount rounded from the typed text (0 when empty).
  onChangeMinor: (minor: number) => void;
}

// A money amount held in minor units: shown with exactly the currency's decimals and the
// language's separators; while typing, the text stays as typed.
export function MoneyInput({ valueMinor, currency, onChangeMinor, className, onBlur, onKeyDown, ...rest }: MoneyInputProps) {
  const { i18n } = useTranslation();
  const seps = localeSeparators(i18n.language);
  const decimals = currencyDecimals(currency);
  const [draft, setDraft] = useState<string | null>(null);
  const shown = draft ?? formatMinorInput(valueMinor, decimals, seps);
  return (
    <input
      {...rest}
      type="text"
      inputMode="decimal"
      autoComplete="off"
      className={["tv-input", "tv-num", className].filter(Boolean).join(" ")}
      value={shown}
      onChange={(event) => {
        const text = sanitizeMoneyText(event.target.value, seps);
        setDraft(text);
        const minor = parseMoneyInput(text, decimals, seps);
        if (minor !== null) onChangeMinor(minor);
      }}
      onKeyDown={(event: KeyboardEvent<HTMLInputElement>) => {
        if (event.key === "-") event.preventDefault();
        onKeyDown?.(event);
      }}
      onBlur={(event) => {
        setDraft(null);
        onBlur?.(event);
      }}
    />
  );
}
