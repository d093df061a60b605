import { lazy, Suspense, useState } from "react";
import { menuTriggerLook, type ActionMenuProps } from "./actionMenuLook";

export type { ActionMenuItem, ActionMenuProps } from "./actionMenuLook";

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
