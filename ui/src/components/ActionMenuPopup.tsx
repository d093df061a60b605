import * as Menu from "@radix-ui/react-dropdown-menu";
import { menuTriggerLook, type ActionMenuItem, type ActionMenuProps } from "./actionMenuLook";

// The open menu, loaded on first use: it opens at once, as the click that loaded it asked.
export default function ActionMenuPopup(props: ActionMenuProps) {
  const { label, items } = props;
  const look = menuTriggerLook(props);
  const plain = items.filter((i) => !i.destructive);
  const destructive = items.filter((i) => i.destructive);
  const item = ({ label: text, onSelect, icon: Icon, destructive: danger, disabled, note }: ActionMenuItem) => (
    <Menu.Item key={text} asChild disabled={disabled} onSelect={onSelect}>
      <button type="button" className={danger ? "tv-menu__item tv-menu__item--destructive" : "tv-menu__item"} title={note}>
        {Icon && <Icon aria-hidden="true" size={16} />}
        <span>{text}</span>
        {note && <span className="tv-muted">{note}</span>}
      </button>
    </Menu.Item>
  );
  // Not modal: the dialog an item opens must not find the page marked hidden and inert.
  return (
    <Menu.Root modal={false} defaultOpen>
      <Menu.Trigger asChild>
        <button type="button" className={look.className} aria-label={look.ariaLabel} title={label} {...props.triggerAttributes}>
          {look.content}
        </button>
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
