import { foldText } from "./foldText";

// The names of a person as the records carry them (patients, search hits, recent patients).
export interface PersonNames {
  first_name?: string | null;
  last_name?: string | null;
  preferred_first_name?: string | null;
}

export type NameOrder = "first_last" | "last_first";

// The first name the person goes by: the preferred one when set, else the legal one.
export const givenName = (p: PersonNames): string => p.preferred_first_name?.trim() || p.first_name?.trim() || "";

// The one display name of a person, the same on every screen.
export function personName(p: PersonNames | null | undefined, order: NameOrder = "first_last"): string {
  if (!p) return "";
  const last = p.last_name?.trim() ?? "";
  const parts = order === "last_first" ? [last, givenName(p)] : [givenName(p), last];
  return parts.filter((x) => x !== "").join(" ");
}

// The avatar's two letters, from the name shown beside it.
export const personInitials = (p: PersonNames): string => `${givenName(p).charAt(0)}${(p.last_name?.trim() ?? "").charAt(0)}`.toUpperCase();

// Whether every word typed is found in the person's names (legal first name, preferred first
// name, last name, and the extra texts given), accents and case folded, in any order: "ines",
// "aubert camille" and "cam" all find Camille "Cam" Aubert.
export function personMatches(p: PersonNames, typed: string, extra: readonly (string | null | undefined)[] = []): boolean {
  const words = foldText(typed).split(" ").filter(Boolean);
  const texts = [p.first_name, p.preferred_first_name, p.last_name, ...extra].map(foldText).filter(Boolean);
  return words.every((w) => texts.some((text) => text.includes(w)));
}
