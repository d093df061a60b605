import type { InputHTMLAttributes } from "react";
import { SearchIcon } from "./icons";

const cx = (...names: Array<string | false | null | undefined>) => names.filter(Boolean).join(" ");

export interface SearchFieldProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "value" | "onChange" | "type"> {
  // What the field looks for; read by screen readers and shown while the field is empty.
  label: string;
  value: string;
  onValueChange: (value: string) => void;
  className?: string;
  inputClassName?: string;
}

// A search box with its magnifier, the list pages' filter by text.
export function SearchField({ label, value, onValueChange, className, inputClassName, placeholder, ...rest }: SearchFieldProps) {
  return (
    <label className={cx("tv-search", className)}>
      <SearchIcon aria-hidden="true" size={18} className="tv-search__icon" />
      <input
        type="search"
        className={cx("tv-input tv-search__input", inputClassName)}
        aria-label={label}
        placeholder={placeholder ?? label}
        value={value}
        onChange={(e) => onValueChange(e.target.value)}
        {...rest}
      />
    </label>
  );
}
