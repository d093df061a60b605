import { useEffect, useState, type InputHTMLAttributes } from "react";
import { clamp } from "./limits";

export interface BoundedNumberFieldProps
  extends Omit<InputHTMLAttributes<HTMLInputElement>, "value" | "onChange" | "min" | "max" | "step" | "type"> {
  value: number | null | undefined;
  onChange: (value: number) => void;
  min: number;
  max: number;
  step?: number;
}

// A typed number is clamped into the range before it is reported; an emptied field reports nothing.
export function BoundedNumberField({ value, onChange, min, max, step = 1, className, ...rest }: BoundedNumberFieldProps) {
  const [text, setText] = useState(value === null || value === undefined ? "" : String(value));
  useEffect(() => {
    setText(value === null || value === undefined ? "" : String(value));
  }, [value]);
  return (
    <input
      {...rest}
      type="number"
      inputMode="numeric"
      className={["tv-input", className].filter(Boolean).join(" ")}
      min={min}
      max={max}
      step={step}
      value={text}
      onChange={(event) => {
        const raw = event.target.value;
        if (raw.trim() === "") {
          setText("");
          return;
        }
        const number = Number(raw);
        if (!Number.isFinite(number)) return;
        const bounded = clamp(number, min, max);
        setText(String(bounded));
        onChange(bounded);
      }}
      onBlur={(event) => {
        if (text === "" && value !== null && value !== undefined) setText(String(value));
        rest.onBlur?.(event);
      }}
    />
  );
}
