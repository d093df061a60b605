import { useRef, type KeyboardEvent } from "react";

export interface SegmentedOption<V extends string> {
  value: V;
  label: string;
  disabled?: boolean;
}

export interface SegmentedChoiceProps<V extends string> {
  label: string;
  options: ReadonlyArray<SegmentedOption<V>>;
  value: V | null | undefined;
  onChange: (value: V) => void;
  variant?: "pill" | "solid";
  size?: "sm" | "md";
  id?: string;
}

// A radio group: arrows move the choice with wrap-around over enabled options, Home and End jump,
// and only the selected option (else the first enabled one) is in the tab order.
export function SegmentedChoice<V extends string>({
  label,
  options,
  value,
  onChange,
  variant = "pill",
  size = "md",
  id,
}: SegmentedChoiceProps<V>) {
  const refs = useRef<Array<HTMLButtonElement | null>>([]);
  const enabled = options.map((o, i) => (o.disabled ? -1 : i)).filter((i) => i >= 0);
  const selectedIndex = options.findIndex((o) => o.value === value && !o.disabled);
  const tabIndexOwner = selectedIndex >= 0 ? selectedIndex : (enabled[0] ?? -1);

  const choose = (index: number) => {
    const option = options[index];
    if (!option || option.disabled) return;
    refs.current[index]?.focus();
    if (option.value !== value) onChange(option.value);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>, index: number) => {
    if (enabled.length === 0) return;
    const position = enabled.indexOf(index);
    let target: number | undefined;
    switch (event.key) {
      case "ArrowRight":
      case "ArrowDown":
        target = enabled[(position + 1) % enabled.length];
        break;
      case "ArrowLeft":
      case "ArrowUp":
        target = enabled[(position - 1 + enabled.length) % enabled.length];
        break;
      case "Home":
        target = enabled[0];
        break;
      case "End":
        target = enabled[enabled.length - 1];
        break;
      default:
        return;
    }
    event.preventDefault();
    choose(target);
  };

  return (
    <div role="radiogroup" aria-label={label} id={id} className={`tv-segmented tv-segmented--${variant} tv-segmented--${size}`}>
      {options.map((option, index) => {
        const checked = index === selectedIndex;
        return (
          <button
            key={option.value}
            ref={(el) => {
              refs.current[index] = el;
            }}
            type="button"
            role="radio"
            aria-checked={checked}
            disabled={option.disabled}
            tabIndex={index === tabIndexOwner ? 0 : -1}
            className="tv-segmented__option"
            data-state={checked ? "checked" : "unchecked"}
            onClick={() => choose(index)}
            onKeyDown={(event) => onKeyDown(event, index)}
          >
            {option.label}
          </button>
        );
      })}
    </div>
  );
}
