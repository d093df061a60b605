import type { TFunction } from "i18next";
import { csvFailureText } from "./reasonText";

// The chosen file as text. UTF-16 little-endian when the bytes hold a NUL, as spreadsheet programs'
// "Unicode text" does; UTF-8 when the file starts with its mark (bad bytes then read as U+FFFD) or
// is valid UTF-8 throughout; otherwise Windows-1252, what Excel on a French Windows and many banks
// write.
export async function readCsvFile(file: Blob): Promise<string> {
  return (await readCsvFileAs(file)).text;
}

export type CsvEncoding = "UTF-8" | "UTF-16" | "Windows-1252";

// The largest export the imports read, as the backend bounds it: a larger file is refused before a
// byte of it is read, with the backend's own words.
export const MAX_IMPORT_BYTES = 20 * 1024 * 1024;

// readCsvFile, with the encoding it read.
export async function readCsvFileAs(file: Blob): Promise<{ text: string; encoding: CsvEncoding }> {
  if (file.size > MAX_IMPORT_BYTES) throw new Error(`File too large: ${file.size} bytes, the limit is 20 MB`);
  const bytes = new Uint8Array(await readBytes(file));
  const utf8 = new TextDecoder("utf-8").decode(bytes);
  if (utf8.includes("\u0000")) return { text: new TextDecoder("utf-16le").decode(bytes), encoding: "UTF-16" };
  if (startsWithUtf8Mark(bytes) || isValidUtf8(bytes)) return { text: utf8, encoding: "UTF-8" };
  return { text: decodeWindows1252(bytes), encoding: "Windows-1252" };
}

// 0x80-0x9F as Windows-1252 places them (the five unassigned bytes kept as their C1 controls, as
// browsers do); every other byte is its Latin-1 code point. Decoded here because some engines'
// TextDecoder reads "windows-1252" as plain Latin-1.
const cp1252High =
  "\u20ac\u0081\u201a\u0192\u201e\u2026\u2020\u2021\u02c6\u2030\u0160\u2039\u0152\u008d\u017d\u008f" +
  "\u0090\u2018\u2019\u201c\u201d\u2022\u2013\u2014\u02dc\u2122\u0161\u203a\u0153\u009d\u017e\u0178";

function decodeWindows1252(bytes: Uint8Array): string {
  let out = "";
  for (let start = 0; start < bytes.length; start += 8192) {
    const chunk = bytes.subarray(start, start + 8192);
    out += String.fromCharCode(...Array.from(chunk, (b) => (b >= 0x80 && b <= 0x9f ? cp1252High.charCodeAt(b - 0x80) : b)));
  }
  return out;
}

function startsWithUtf8Mark(bytes: Uint8Array): boolean {
  return bytes.length >= 3 && bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf;
}

function isValidUtf8(bytes: Uint8Array): boolean {
  try {
    new TextDecoder("utf-8", { fatal: true }).decode(bytes);
    return true;
  } catch {
    return false;
  }
}

// Blob.arrayBuffer where the engine has it, a FileReader otherwise.
function readBytes(file: Blob): Promise<ArrayBuffer> {
  if (typeof file.arrayBuffer === "function") return file.arrayBuffer();
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as ArrayBuffer);
    reader.onerror = () => reject(reader.error ?? new Error("read failed"));
    reader.readAsArrayBuffer(file);
  });
}

// "12.5 KB" below a megabyte, else "1.3 MB".
export function formatFileSize(bytes: number): string {
  const kb = bytes / 1024;
  if (kb < 1024) return `${kb.toFixed(1)} KB`;
  return `${(kb / 1024).toFixed(1)} MB`;
}

// The message of a failed scan: a file of the wrong form (each dialog says which form it reads), a
// file too large to read, a record the reader could not read, or the reason as the backend gave it.
export function scanFailureText(message: string, t: TFunction, wrongFormatKey = "import.error.wrong_csv_format"): string {
  if (message.includes("Required CSV column not found")) return t(wrongFormatKey);
  const reader = csvFailureText(message, t);
  if (message.includes("File too large: ")) return reader ?? message;
  return `${t("import.error.scan_failed")} : ${reader ?? message}`;
}
