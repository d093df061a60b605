// The chosen file as text: UTF-8 (a leading mark dropped, bad bytes as U+FFFD), or UTF-16
// little-endian when the UTF-8 reading holds a NUL, as spreadsheet programs' "Unicode text" does.
export async function readCsvFile(file: Blob): Promise<string> {
  const bytes = new Uint8Array(await readBytes(file));
  const utf8 = new TextDecoder("utf-8").decode(bytes);
  if (!utf8.includes("\u0000")) return utf8;
  return new TextDecoder("utf-16le").decode(bytes);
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

// The message of a failed scan: a file of the wrong form, or the reason as the backend gave it.
export function scanFailureText(message: string, t: (key: string) => string): string {
  if (message.includes("Required CSV column not found")) return t("import.error.wrong_csv_format");
  return `${t("import.error.scan_failed")} : ${message}`;
}
