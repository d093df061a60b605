import { lazy, Suspense, useState } from "react";
import { MoreIcon, type IconComponent } from "./icons";

export interface ActionMenuItem {
  label: string;
  onSelect: () => void;
  icon?: IconComponent;
  // Drawn in the destructive colour, after a separator.
  destructive?: boolean;
  disabled?: boolean;
  // Why the item is unavailable: its tooltip and a line under its label.
  note?: string;
}

export interface ActionMenuProps {
  label: string;
  items: ActionMenuItem[];
}

// The menu and its positioning weigh more than every list that shows the button: they load on
// first use (or as the pointer or the focus comes to the button), outside the main bundle.
const loadPopup = () => import("./ActionMenuPopup");
const Popup = lazy(loadPopup);

// A row's or a card's further actions behind one "more" button.
export function ActionMenu(props: ActionMenuProps) {
  const [used, setUsed] = useState(false);
  const trigger = (open?: () => void) => (
    <button
      type="button"
      className="tv-button tv-button--ghost tv-button--size-icon"
      aria-label={props.label}
      title={props.label}
      aria-haspopup="menu"
      aria-expanded={false}
      onPointerEnter={() => void loadPopup()}
      onFocus={() => void loadPopup()}
      onClick={open}
    >
      <MoreIcon aria-hidden="true" size={18} />
    </button>
  );
  if (!used) return trigger(() => setUsed(true));
  return (
    <Suspense fallback={trigger()}>
      <Popup {...props} />
    </Suspense>
  );
}
