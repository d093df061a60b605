// Text as searches and sorts compare it: accents and case folded, ligatures spelt out,
// apostrophes dropped, hyphens read as blanks, runs of white space made one. "Inès  Œdipe" and
// "ines oedipe" fold alike, as do "O'Brien" and "obrien", "Jean-Pierre" and "jean pierre".
export function foldText(text: string | null | undefined): string {
  return (text ?? "")
    .normalize("NFD")
    .replace(/\p{M}+/gu, "")
    .replace(/œ/gi, "oe")
    .replace(/æ/gi, "ae")
    .replace(/['\u2019\u02bc]/g, "")
    .replace(/[-\u2010\u2011]/g, " ")
    .toLowerCase()
    .replace(/\s+/g, " ")
    .trim();
}
