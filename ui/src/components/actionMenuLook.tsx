import { MoreIcon, type IconComponent } from "./icons";

// The action menu's items and the look of its button, shared by the button and the menu that
// loads on first use.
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
