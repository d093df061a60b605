import { AVATAR_COLORS, type AvatarColor } from "../../../components/avatarColor";
import type { PatientNames } from "../../../ipc/records";

export const NAME_ORDER_KEY = "settings.patient_name_display_order";
export type NameOrder = "first_last" | "last_first";

// A display preference only; it names nobody.
export function readNameOrder(): NameOrder {
  try {
    return window.localStorage.getItem(NAME_ORDER_KEY) === "last_first" ? "last_first" : "first_last";
  } catch {
    return "first_last";
  }
}

export const givenName = (p: PatientNames) => p.preferred_first_name || p.first_name || "";

export function displayName(p: PatientNames, order: NameOrder): string {
  const parts = order === "last_first" ? [p.last_name ?? "", givenName(p)] : [givenName(p), p.last_name ?? ""];
  return parts.filter((x) => x !== "").join(" ");
}

export const initials = (p: PatientNames) =>
  `${(p.first_name ?? "").charAt(0)}${(p.last_name ?? "").charAt(0)}`.toUpperCase();

// djb2 over the id's text, wrapped to a signed 32-bit integer.
export function avatarColorForId(id: number | string): AvatarColor {
  const text = String(id);
  let hash = 5381;
  for (let i = 0; i < text.length; i++) hash = (Math.imul(hash, 33) + text.charCodeAt(i)) | 0;
  return AVATAR_COLORS[Math.abs(hash) % AVATAR_COLORS.length];
}
