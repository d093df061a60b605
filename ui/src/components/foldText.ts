// Text as searches and sorts compare it: accents and case folded, ligatures spelt out, runs of
// white space made one. "Inès  Œdipe" and "ines oedipe" fold alike.
export function foldText(text: string | null | undefined): string {
  return (text ?? "")
    .normalize("NFD")
    .replace(/\p{M}+/gu, "")
    .replace(/œ/gi, "oe")
    .replace(/æ/gi, "ae")
    .toLowerCase()
    .replace(/\s+/g, " ")
    .trim();
}
