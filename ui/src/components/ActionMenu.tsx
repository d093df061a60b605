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
  // A labelled outline button (the label shown as its text) instead of the "more" icon, with
  // the attributes the page's tests and tours find it by.
  text?: boolean;
  triggerAttributes?: Record<`data-${string}`, string>;
}

// The button that opens the menu, before and after the menu has loaded.
export function menuTriggerLook({ label, text }: ActionMenuProps) {
  return {
    className: text ? "tv-button tv-button--outline tv-button--size-default" : "tv-button tv-button--ghost tv-button--size-icon",
    content: text ? label : <MoreIcon aria-hidden="true" size={18} />,
    ariaLabel: text ? undefined : label,
  };
}

// The menu and its positioning weigh more than every list that shows the button: they load on
// first use (or as the pointer or the focus comes to the button), outside the main bundle.
const loadPopup = () => import("./ActionMenuPopup");
const Popup = lazy(loadPopup);

// A row's or a card's further actions behind one "more" button.
export function ActionMenu(props: ActionMenuProps) {
  const [used, setUsed] = useState(false);
  const look = menuTriggerLook(props);
  const trigger = (open?: () => void) => (
    <button
      type="button"
      className={look.className}
      aria-label={look.ariaLabel}
      title={props.label}
      aria-haspopup="menu"
      aria-expanded={false}
      onPointerEnter={() => void loadPopup()}
      onFocus={() => void loadPopup()}
      onClick={open}
      {...props.triggerAttributes}
    >
      {look.content}
    </button>
  );
  if (!used) return trigger(() => setUsed(true));
  return (
    <Suspense fallback={trigger()}>
      <Popup {...props} />
    </Suspense>
  );
}
