import * as Menu from "@radix-ui/react-dropdown-menu";
import type { ReactNode } from "react";
import { MoreIcon, type IconComponent } from "./icons";

export interface ActionMenuItem {
  label: string;
  onSelect: () => void;
  icon?: IconComponent;
  // Drawn in the destructive colour, after a separator.
  destructive?: boolean;
  disabled?: boolean;
}

// A row's or a card's further actions behind one "more" button.
export function ActionMenu({ label, items, trigger }: { label: string; items: ActionMenuItem[]; trigger?: ReactNode }) {
  const plain = items.filter((i) => !i.destructive);
  const destructive = items.filter((i) => i.destructive);
  const item = ({ label: text, onSelect, icon: Icon, destructive: danger, disabled }: ActionMenuItem) => (
    <Menu.Item key={text} asChild disabled={disabled} onSelect={onSelect}>
      <button type="button" className={danger ? "tv-menu__item tv-menu__item--destructive" : "tv-menu__item"}>
        {Icon && <Icon aria-hidden="true" size={16} />}
        <span>{text}</span>
      </button>
    </Menu.Item>
  );
  // Not modal: the dialog an item opens must not find the page marked hidden and inert.
  return (
    <Menu.Root modal={false}>
      <Menu.Trigger asChild>
        {trigger ?? (
          <button type="button" className="tv-button tv-button--ghost tv-button--size-icon" aria-label={label} title={label}>
            <MoreIcon aria-hidden="true" size={18} />
          </button>
        )}
      </Menu.Trigger>
      <Menu.Portal>
        <Menu.Content className="tv-menu" align="end" sideOffset={4} collisionPadding={8}>
          {plain.map(item)}
          {plain.length > 0 && destructive.length > 0 && <Menu.Separator className="tv-menu__separator" />}
          {destructive.map(item)}
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}
