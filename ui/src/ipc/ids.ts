// Route and form identifiers, read the lenient way ("12abc" is 12) as the commands expect numbers.
export function parseNumericId(text: string | number): number {
  if (typeof text === "number" && Number.isInteger(text)) return text;
  const source = String(text);
  const match = /^\s*([+-]?)(\d+)/.exec(source);
  if (!match) throw new TypeError(`Invalid numeric id: ${source}`);
  const value = Number.parseInt(match[1] + match[2], 10);
  if (!Number.isSafeInteger(value)) throw new TypeError(`Invalid numeric id: ${source}`);
  return value;
}

// The decimal text of an id, for the commands that read ids as texts ("0012" and 12 are "12").
export const idText = (id: string | number): string => String(parseNumericId(id));
