import { describe, expect, it } from "vitest";
import { readCsvFileAs } from "./readCsvFile";

// Files of a real practice run to many kilobytes: the readings must hold past the first few, where
// a decoder that works in pieces could lose or double a byte at each piece's edge.

// Characters of a French export and their Windows-1252 bytes.
const cp1252: Record<string, number> = { "\u00e9": 0xe9, "\u00e8": 0xe8, "\u20ac": 0x80, "\u2013": 0x96, "\u0153": 0x9c, "\u2019": 0x92, "\u00c9": 0xc9 };
const encode1252 = (s: string) => Uint8Array.from(Array.from(s, (c) => cp1252[c] ?? c.charCodeAt(0)));

// One line of an odd length (37 characters), so that no line starts where a piece does.
const line = "02/12;S\u00e9ance \u2013 c\u0153ur;75,00 \u20ac;l\u2019\u00c9t\u00e9\r\n";

describe("readCsvFile over files of several pieces", () => {
  it.each([
    ["just past 8 KiB", 8192 + 1],
    ["three pieces and a bit", 3 * 8192 + 5],
    ["about 100 KiB", 100_000],
  ])("reads Windows-1252 %s byte for byte", async (_name, size) => {
    const text = line.repeat(Math.ceil(size / line.length)).slice(0, size);
    const bytes = encode1252(text);
    expect(bytes.length).toBe(size);
    const read = await readCsvFileAs(new Blob([bytes]));
    expect(read.encoding).toBe("Windows-1252");
    expect(read.text.length).toBe(size);
    expect(read.text).toBe(text);
  });

  it("reads UTF-8 and UTF-16 files of several pieces whole", async () => {
    const text = line.repeat(700);
    const utf8 = await readCsvFileAs(new Blob([new TextEncoder().encode(text)]));
    expect(utf8).toEqual({ text, encoding: "UTF-8" });
    const le = new Uint8Array(text.length * 2);
    for (let i = 0; i < text.length; i++) {
      le[2 * i] = text.charCodeAt(i) & 0xff;
      le[2 * i + 1] = text.charCodeAt(i) >> 8;
    }
    expect(await readCsvFileAs(new Blob([le]))).toEqual({ text, encoding: "UTF-16" });
  });

  it("tells Windows-1252 from UTF-8 by a byte far past the first piece", async () => {
    const ascii = "a;b\r\n".repeat(4000);
    const bytes = Uint8Array.from([...new TextEncoder().encode(ascii), 0xe9]);
    expect(await readCsvFileAs(new Blob([bytes]))).toEqual({ text: ascii + "\u00e9", encoding: "Windows-1252" });
  });
});
