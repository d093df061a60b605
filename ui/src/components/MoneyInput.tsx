import { useState, type InputHTMLAttributes, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { currencyDecimals } from "./format";
import { formatMinorInput, localeSeparators, moneyTextProblem, parseMoneyInput, sanitizeMoneyText, type MoneyTextProblem } from "./money";

export interface MoneyInputProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "value" | "onChange" | "type"> {
  valueMinor: number;
  currency: string;
  // Each edit, as the minor amount rounded from the typed text (0 when empty).
  onChangeMinor: (minor: number) => void;
  // When given, a typed text that is not an amount ("abc", "-10") stays in the field as typed and
  // is reported (its message key), instead of being cleaned away; null once the text reads again.
  onProblem?: (messageKey: string | null) => void;
}

const PROBLEM_KEYS: Record<MoneyTextProblem, string> = {
  negative: "components.money.negative",
  not_a_number: "components.money.not_a_number",
};

// A money amount held in minor units: shown with exactly the currency's decimals and the
// language's separators; while typing, the text stays as typed.
export function MoneyInput({ valueMinor, currency, onChangeMinor, onProblem, className, onBlur, onKeyDown, ...rest }: MoneyInputProps) {
  const { i18n } = useTranslation();
  const seps = localeSeparators(i18n.language);
  const decimals = currencyDecimals(currency);
  const [draft, setDraft] = useState<string | null>(null);
  const [wrong, setWrong] = useState(false);
  const shown = draft ?? formatMinorInput(valueMinor, decimals, seps);
  return (
    <input
      {...rest}
      type="text"
      inputMode="decimal"
      autoComplete="off"
      className={["tv-input", "tv-num", className].filter(Boolean).join(" ")}
      value={shown}
      aria-invalid={wrong || rest["aria-invalid"] || undefined}
      onChange={(event) => {
        const problem = onProblem ? moneyTextProblem(event.target.value, seps) : null;
        setWrong(problem !== null);
        if (problem) {
          setDraft(event.target.value);
          onProblem?.(PROBLEM_KEYS[problem]);
          return;
        }
        onProblem?.(null);
        const text = sanitizeMoneyText(event.target.value, seps);
        setDraft(text);
        const minor = parseMoneyInput(text, decimals, seps);
        if (minor !== null) onChangeMinor(minor);
      }}
      onKeyDown={(event: KeyboardEvent<HTMLInputElement>) => {
        if (event.key === "-" && !onProblem) event.preventDefault();
        onKeyDown?.(event);
      }}
      onBlur={(event) => {
        // A text that is not an amount stays as typed, beside its message.
        if (!wrong) setDraft(null);
        onBlur?.(event);
      }}
    />
  );
}
