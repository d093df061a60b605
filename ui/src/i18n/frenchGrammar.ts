import type { Patient } from "../ipc/records";

// Whether French elides "de" before this word: a vowel (accented or not), a "y" or a mute "h"
// ("Factures d'Inès", "d'Hélène", "d'Yves"); "de" stays before any other letter.
export function elidesBefore(word: string): boolean {
  const first = word.trim().normalize("NFD").charAt(0).toLowerCase();
  return first !== "" && "aeiouyhœæ".includes(first);
}

// The grammatical gender the patient's civility gives, else the recorded sex; "other" when
// neither says ("Dr", "X" or nothing), so that the text names no gender.
export function grammaticalGender(p: Pick<Patient, "civility" | "sex">): "female" | "male" | "other" {
  if (p.civility === "mme") return "female";
  if (p.civility === "mr") return "male";
  if (p.sex === "F") return "female";
  if (p.sex === "M") return "male";
  return "other";
}
