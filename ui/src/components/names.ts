import { AVATAR_COLORS, type AvatarColor } from "./avatarColor";
import { personInitials, personName, type NameOrder, type PersonNames } from "./personName";

export { givenName, type NameOrder } from "./personName";
export const NAME_ORDER_KEY = "settings.patient_name_display_order";

// A display preference only; it names nobody.
export function readNameOrder(): NameOrder {
  try {
    return window.localStorage.getItem(NAME_ORDER_KEY) === "last_first" ? "last_first" : "first_last";
  } catch {
    return "first_last";
  }
}

export const displayName = (p: PersonNames, order: NameOrder): string => personName(p, order);
export const initials = personInitials;

// djb2 over the id's text, wrapped to a signed 32-bit integer.
export function avatarColorForId(id: number | string): AvatarColor {
  const text = String(id);
  let hash = 5381;
  for (let i = 0; i < text.length; i++) hash = (Math.imul(hash, 33) + text.charCodeAt(i)) | 0;
  return AVATAR_COLORS[Math.abs(hash) % AVATAR_COLORS.length];
}
