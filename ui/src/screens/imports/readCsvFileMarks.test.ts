import { describe, expect, it } from "vitest";
import { formatFileSize, readCsvFileAs, scanFailureText } from "./readCsvFile";

const file = (bytes: number[]) => new Blob([new Uint8Array(bytes)]);

// A UTF-8 mark is its three bytes, all of them: a Windows-1252 file may start with one or two of
// them ("ï»" is text there). And the edges of the high range, which Windows-1252 maps its own way.
describe("readCsvFile at the edges of its readings", () => {
  it.each<[string, number[], string]>([
    ["the mark's first two bytes then a letter", [0xef, 0xbb, 0x41, 0xe9], "\u00ef\u00bbA\u00e9"],
    ["the mark's first byte then a letter", [0xef, 0x41, 0xbf], "\u00efA\u00bf"],
    ["the mark's first two bytes alone", [0xef, 0xbb], "\u00ef\u00bb"],
    ["the mark's last two bytes", [0x41, 0xbb, 0xbf], "A\u00bb\u00bf"],
  ])("reads %s as Windows-1252", async (_name, bytes, text) => {
    expect(await readCsvFileAs(file(bytes))).toEqual({ text, encoding: "Windows-1252" });
  });

  it.each<[number, string]>([
    [0x7f, "\u007f"],
    [0x80, "\u20ac"],
    [0x81, "\u0081"],
    [0x9f, "\u0178"],
    [0xa0, "\u00a0"],
    [0xff, "\u00ff"],
  ])("reads the byte %s of a Windows-1252 file as %j", async (byte, text) => {
    expect((await readCsvFileAs(file([0xe9, byte]))).text).toBe("\u00e9" + text);
  });

  it("counts a megabyte from 1024 kilobytes", () => {
    expect(formatFileSize(1024 * 1024 - 52)).toBe("1023.9 KB");
    expect(formatFileSize(1024 * 1024)).toBe("1.0 MB");
  });

  it("words a scan's failure", () => {
    const t = ((key: string, values?: Record<string, unknown>) => (values ? `${key} ${JSON.stringify(values)}` : key)) as never;
    expect(scanFailureText("Required CSV column not found: Statut", t)).toBe("import.error.wrong_csv_format");
    expect(scanFailureText("disk full", t)).toBe("import.error.scan_failed : disk full");
    expect(scanFailureText("Validation error: Failed to read CSV headers: x", t)).toMatch(/^import\.error\.scan_failed : imports\.csv_error\.headers /);
  });
});
