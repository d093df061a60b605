import { describe, expect, it } from "vitest";
import { formatFileSize, readCsvFile } from "./readCsvFile";

const text = "Nom;Prénom\r\nDupré;Élodie\r\n";
const utf8 = new TextEncoder().encode(text);
function utf16(le: boolean, bom: boolean): Uint8Array {
  const out: number[] = bom ? (le ? [0xff, 0xfe] : [0xfe, 0xff]) : [];
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    out.push(...(le ? [c & 0xff, c >> 8] : [c >> 8, c & 0xff]));
  }
  return new Uint8Array(out);
}
const file = (bytes: Uint8Array | number[]) => new Blob([new Uint8Array(bytes)]);

describe("readCsvFile", () => {
  it.each([
    ["UTF-8", file(utf8), text],
    ["UTF-8 with a mark", file([0xef, 0xbb, 0xbf, ...utf8]), text],
    ["UTF-16LE with a mark", file(utf16(true, true)), text],
    ["UTF-16LE without a mark", file(utf16(true, false)), text],
  ])("reads %s", async (_name, blob, expected) => {
    expect(await readCsvFile(blob)).toBe(expected);
  });

  it("reads UTF-16BE as little-endian and Latin-1 as UTF-8, without guessing further", async () => {
    const be = await readCsvFile(file(utf16(false, true)));
    expect(be).not.toBe(text);
    expect(be).not.toContain("\u0000Nom");
    const latin1 = await readCsvFile(file([0x44, 0x75, 0x70, 0x72, 0xe9]));
    expect(latin1).toBe("Dupr\ufffd");
  });

  it("formats sizes", () => {
    expect(formatFileSize(12_800)).toBe("12.5 KB");
    expect(formatFileSize(1_363_149)).toBe("1.3 MB");
  });
});
