import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { i18n } from "../../i18n";
import { formatFileSize, MAX_IMPORT_BYTES, readCsvFile, readCsvFileAs, scanFailureText } from "./readCsvFile";
import "./texts";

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

  it("reads UTF-16BE as little-endian, without guessing further", async () => {
    const be = await readCsvFile(file(utf16(false, true)));
    expect(be).not.toBe(text);
    expect(be).not.toContain("\u0000Nom");
  });

  it.each([
    ["Latin letters", [0x44, 0x75, 0x70, 0x72, 0xe9], "Dupr\u00e9"],
    ["the euro sign and typographic marks", [0x37, 0x35, 0x2c, 0x30, 0x30, 0x20, 0x80, 0x20, 0x96, 0x20, 0x9c], "75,00 \u20ac \u2013 \u0153"],
  ])("reads a file that is not UTF-8 as Windows-1252: %s", async (_name, bytes, expected) => {
    expect(await readCsvFile(file(bytes))).toBe(expected);
  });

  it("keeps the UTF-8 reading of a file with a mark even where a byte is bad", async () => {
    expect(await readCsvFile(file([0xef, 0xbb, 0xbf, 0x44, 0x75, 0x70, 0x72, 0xe9]))).toBe("Dupr\ufffd");
  });

  it.each([
    ["a bank export", "bank-windows-1252.csv", "Date;Type;Patient;Agenda;Montant;Libellé", "02/12/2026;Paiement;Hélène Lefèvre;Cabinet Lyon;75,00 €;Virement reçu – séance"],
    [
      "an appointment export",
      "doctolib-windows-1252.csv",
      "Date de début;Début;Durée;Agenda;Motif du RDV;Statut;ID patient;Nom du patient;Prénom du patient;Civilité;Téléphone portable;Notes",
      "06/03/2026;14h00;45;Cabinet Montréal;Suivi psychothérapie;Absence excusée;P-1002;Gaëtan;François;M.;07 98 76 54 32;Prévenu la veille",
    ],
  ])("reads %s written by Excel on a French Windows", async (_name, name, header, line) => {
    const bytes = readFileSync(join(__dirname, "fixtures", name));
    const lines = (await readCsvFile(file(bytes))).split("\r\n");
    expect(lines[0]).toBe(header);
    expect(lines).toContain(line);
    expect(lines.join("")).not.toContain("\ufffd");
  });

  it.each([
    ["UTF-8", file(utf8)],
    ["UTF-8", file([0xef, 0xbb, 0xbf, 0x44, 0xe9])],
    ["UTF-16", file(utf16(true, true))],
    ["Windows-1252", file([0x44, 0xe9])],
  ])("names the encoding it read: %s", async (encoding, blob) => {
    expect((await readCsvFileAs(blob)).encoding).toBe(encoding);
  });

  it("formats sizes", () => {
    expect(formatFileSize(12_800)).toBe("12.5 KB");
    expect(formatFileSize(1_363_149)).toBe("1.3 MB");
  });
});

// A file of the given size whose bytes are a short CSV: reading it past the bound is a fault.
function sized(size: number) {
  let read = false;
  const blob = {
    size,
    arrayBuffer: async () => {
      read = true;
      return new TextEncoder().encode("Date;Type\n").buffer;
    },
  } as unknown as Blob;
  return { blob, wasRead: () => read };
}

describe("the size bound", () => {
  it.each([
    [MAX_IMPORT_BYTES, true],
    [MAX_IMPORT_BYTES + 1, false],
    [200 * 1024 * 1024, false],
  ])("a file of %i bytes is read: %s", async (size, readable) => {
    const f = sized(size);
    if (readable) {
      expect(await readCsvFile(f.blob)).toBe("Date;Type\n");
    } else {
      await expect(readCsvFile(f.blob)).rejects.toThrow(`File too large: ${size} bytes, the limit is 20 MB`);
    }
    expect(f.wasRead()).toBe(readable);
  });

  it("is told in the dialog's words, without the scan-failure prefix", () => {
    const fr = i18n.getFixedT("fr");
    expect(scanFailureText("File too large: 209715200 bytes, the limit is 20 MB", fr)).toBe("Fichier trop volumineux (200 Mo) : un import lit au plus 20 Mo.");
    // Each dialog names the form it reads; the appointment dialog's is the default.
    const missing = "Validation error: Required CSV column not found. Expected one of: date";
    expect(scanFailureText(missing, fr)).toMatch(/bon export CSV Doctolib/);
    expect(scanFailureText(missing, fr, "imports.transactions.wrong_format")).toMatch(/^Ce fichier n'est pas un export de transactions .*Date, Type, Patient et Montant/);
  });
});
