import { afterEach, describe, expect, it, vi } from "vitest";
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

// A French Excel line in Windows-1252: "Hélène;75,00 €;séance".
const excelLine = [0x48, 0xe9, 0x6c, 0xe8, 0x6e, 0x65, 0x3b, 0x37, 0x35, 0x2c, 0x30, 0x30, 0x20, 0x80, 0x3b, 0x73, 0xe9, 0x61, 0x6e, 0x63, 0x65];

describe("readCsvFile where the engine's Blob has no arrayBuffer", () => {
  afterEach(() => vi.unstubAllGlobals());
  const withoutArrayBuffer = (bytes: number[]) => {
    const blob = file(bytes);
    Object.defineProperty(blob, "arrayBuffer", { value: undefined });
    return blob;
  };

  it("reads the file through a FileReader", async () => {
    expect(await readCsvFileAs(withoutArrayBuffer(excelLine))).toEqual({ text: "Hélène;75,00 €;séance", encoding: "Windows-1252" });
    expect(await readCsvFileAs(withoutArrayBuffer([0xef, 0xbb, 0xbf, ...new TextEncoder().encode("Prénom")]))).toEqual({ text: "Prénom", encoding: "UTF-8" });
  });

  // A reader that fails, with its own error or with none.
  it.each<[string, DOMException | null, string]>([
    ["its own error", new DOMException("The file could not be read", "NotReadableError"), "The file could not be read"],
    ["no error", null, "read failed"],
  ])("refuses a file whose reading fails, with %s", async (_name, error, message) => {
    class FailingReader {
      error = error;
      result: ArrayBuffer | null = null;
      onload: (() => void) | null = null;
      onerror: (() => void) | null = null;
      readAsArrayBuffer() {
        queueMicrotask(() => this.onerror?.());
      }
    }
    vi.stubGlobal("FileReader", FailingReader);
    await expect(readCsvFileAs(withoutArrayBuffer(excelLine))).rejects.toThrow(message);
  });
});

// Excel's "CSV UTF-8" export of an empty sheet is its mark alone.
it("reads a file that is only the UTF-8 mark as empty UTF-8", async () => {
  expect(await readCsvFileAs(file([0xef, 0xbb, 0xbf]))).toEqual({ text: "", encoding: "UTF-8" });
});
