import { useEffect, useRef, type KeyboardEvent, type ReactNode } from "react";

const cx = (...names: Array<string | false | null | undefined>) => names.filter(Boolean).join(" ");

export interface TabItem<T extends string> {
  value: T;
  label: ReactNode;
}

export interface TabsProps<T extends string> {
  // The list's name for screen readers.
  label: string;
  items: ReadonlyArray<TabItem<T>>;
  value: T;
  // Asked for a tab; the screen may refuse (unsaved changes) by keeping its value.
  onSelect: (value: T) => void;
  tabId: (value: T) => string;
  panelId: (value: T) => string;
  className?: string;
}

// A tab list with the ARIA tabs pattern: one tab in the Tab order, arrows, Home and End move between
// tabs and select them. The screen renders the panel itself (role="tabpanel", ids from tabId/panelId).
export function Tabs<T extends string>({ label, items, value, onSelect, tabId, panelId, className }: TabsProps<T>) {
  const listRef = useRef<HTMLDivElement>(null);
  const refs = useRef<Array<HTMLButtonElement | null>>([]);
  const index = items.findIndex((item) => item.value === value);

  // A tab chosen from the keyboard, or after a confirmation, takes the focus once it is selected.
  useEffect(() => {
    const list = listRef.current;
    if (list && list.contains(document.activeElement)) refs.current[index]?.focus();
  }, [index]);

  const onKeyDown = (event: KeyboardEvent) => {
    const n = items.length;
    const i = Math.max(index, 0);
    const target =
      event.key === "ArrowRight" ? (i + 1) % n : event.key === "ArrowLeft" ? (i - 1 + n) % n : event.key === "Home" ? 0 : event.key === "End" ? n - 1 : -1;
    if (target < 0) return;
    event.preventDefault();
    refs.current[target]?.focus();
    onSelect(items[target].value);
  };

  return (
    <div ref={listRef} role="tablist" aria-label={label} className={cx("tv-tabs", className)} onKeyDown={onKeyDown}>
      {items.map((item, i) => (
        <button
          key={item.value}
          ref={(el) => {
            refs.current[i] = el;
          }}
          type="button"
          role="tab"
          id={tabId(item.value)}
          aria-selected={item.value === value}
          aria-controls={panelId(item.value)}
          tabIndex={item.value === value ? 0 : -1}
          onClick={() => onSelect(item.value)}
        >
          {item.label}
        </button>
      ))}
    </div>
  );
}
