// @vitest-environment node
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { formatInvoiceAmount } from "./amount";
import { MissingGlyphsError, bytesToBase64, drawInvoiceBase64, drawInvoiceBytes, registerFallbackFont, registerInvoiceFonts } from "./drawing";
import { realisticItem, renderItem } from "./fixtures";
import type { InvoiceRenderItem } from "../../ipc/records";

const FONTS = "/usr/share/fonts/truetype/crosextra";
// A 2 x 1 red PNG, as a logo or a signature would come.
const PNG_2X1 = "iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAIAAAB7QOjdAAAAEElEQVR4nGP4z8DAwMDAAAAM/wH/rVpA3wAAAABJRU5ErkJggg==";

const dir = mkdtempSync(join(tmpdir(), "tolvarek-invoice-"));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

// The installed Noto files, as read_invoice_fallback_font reads them (Thai is left out on purpose).
const NOTO = "/usr/share/fonts";
const fileText = (path: string) => readFileSync(join(NOTO, path)).toString("base64");

beforeAll(() => {
  registerInvoiceFonts({
    regular: readFileSync(join(FONTS, "Carlito-Regular.ttf")).toString("base64"),
    bold: readFileSync(join(FONTS, "Carlito-Bold.ttf")).toString("base64"),
  });
  for (const [script, face] of [
    ["arabic", "truetype/noto/NotoSansArabic"],
    ["hebrew", "truetype/noto/NotoSansHebrew"],
    ["devanagari", "truetype/noto/NotoSansDevanagari"],
  ] as const) {
    registerFallbackFont(script, { regular: fileText(`${face}-Regular.ttf`), bold: fileText(`${face}-Bold.ttf`) });
  }
  registerFallbackFont("cjk", { regular: fileText("opentype/noto/NotoSansCJK-Regular.ttc"), bold: fileText("opentype/noto/NotoSansCJK-Bold.ttc") });
});

// A picture made by ImageMagick, in Base64: a gradient so that it is not one flat colour.
function picture(width: number, height: number, format: "png" | "jpeg" | "bmp"): string {
  return execFileSync("convert", ["-size", `${width}x${height}`, "gradient:navy-gold", "-alpha", "off", `${format}:-`]).toString("base64");
}

// What independent readers say about a drawn PDF: qpdf finds no fault, every font is embedded, one page.
function independentChecks(file: string): { pages: number; fonts: string[]; images: string[] } {
  execFileSync("qpdf", ["--check", file], { encoding: "utf8" });
  const fontRows = execFileSync("pdffonts", [file], { encoding: "utf8" }).trim().split("\n").slice(2);
  for (const row of fontRows) expect(row.split(/\s+/).at(-5), row).toBe("yes");
  const info = execFileSync("pdfinfo", [file], { encoding: "utf8" });
  const images = execFileSync("pdfimages", ["-list", file], { encoding: "utf8" }).trim().split("\n").slice(2);
  return { pages: Number(/Pages:\s+(\d+)/.exec(info)?.[1]), fonts: fontRows.map((row) => row.split(/\s+/)[0]), images };
}

// The text in reading order, on one line: wrapped lines join again.
const flat = (file: string) => plain(execFileSync("pdftotext", [file, "-"], { encoding: "utf8" })).replace(/\s+/g, " ");

// pdftotext writes the French currency separators as they are; compare on plain spaces.
const plain = (text: string) => text.replace(/[\u00a0\u202f]/g, " ");

let n = 0;
async function draw(item: InvoiceRenderItem): Promise<{ text: string; file: string }> {
  const file = join(dir, `invoice-${n++}.pdf`);
  writeFileSync(file, await drawInvoiceBytes(item));
  const text = execFileSync("pdftotext", ["-layout", file, "-"], { encoding: "utf8" });
  return { text, file };
}

const count = (text: string, part: string) => plain(text).split(part).length - 1;

describe("drawn invoice", { timeout: 30_000 }, () => {
  it("prints the render item's texts on one A4 page in Calibri", async () => {
    const { text, file } = await draw(renderItem());
    for (const part of [
      "Note d'honoraires N° F-2026-0001",
      "Date : 6 mars 2026",
      "Facture acquittée",
      "Mme Alice Exemple",
      "06 12 34 56 78",
      "Psychologue Clinicien",
      "Cabinet des Tilleuls",
      "12 rue des Lilas",
      "75011 Paris",
      "alice@example.org",
      "SIREN : 123456789",
      "N° RPPS : 10001234567",
      "Jean Dupont",
      "jean@example.org",
      "Séance de psychothérapie",
      "Montant",
      "5 mars 2026",
      "Total",
      "Exonéré de TVA au titre de l'article 261-4-1° du Code général des impôts",
    ]) {
      expect(plain(text)).toContain(part);
    }
    // Exempt from VAT: the detail line and the total, neither called HT nor TTC.
    expect(count(text, "60,00 €")).toBe(2);
    expect(plain(text)).toMatch(/Total +60,00 €/);
    for (const word of [/\bHT\b/, /\bTTC\b/]) expect(plain(text)).not.toMatch(word);
    const info = execFileSync("pdfinfo", [file], { encoding: "utf8" });
    expect(info).toMatch(/Pages:\s+1\n/);
    expect(info).toMatch(/Page size:\s+595\.28 x 841\.89 pts \(A4\)/);
    const fonts = execFileSync("pdffonts", [file], { encoding: "utf8" });
    expect(fonts).toMatch(/\+Carlito /);
    expect(fonts).toMatch(/Carlito-Bold/);
  });

  it.each<[string, Partial<InvoiceRenderItem>, string[], string[]]>([
    [
      "leaves out the empty lines but keeps the RPPS label",
      { phone: "", siret: "", email_pro: "", rpps: "", paid_invoice_label: "" },
      ["N° RPPS :"],
      ["SIREN", "SIRET", "alice@example.org", "06 12", "Facture acquittée"],
    ],
    [
      "prints an ADELI alone under its name, with no empty RPPS line",
      { siret: "73282932000074", siret_label: "SIRET", rpps: "", adeli: "123456789" },
      ["SIRET : 73282932000074", "N° ADELI : 123456789"],
      ["SIREN", "RPPS"],
    ],
    [
      "prints the RPPS and the ADELI each under its name when both are known",
      { rpps: "10001234567", adeli: "759312345" },
      ["N° RPPS : 10001234567", "N° ADELI : 759312345"],
      ["N° RPPS : 759312345", "N° ADELI : 10001234567"],
    ],
    ["takes a blank ADELI for none", { rpps: "", adeli: "  " }, ["N° RPPS :"], ["ADELI"]],
    ["prints the postcode alone beside a blank city", { city: "   " }, ["75011"], ["75011 Paris"]],
    ["prints the patient's names that are set", { patient_firstname: "", patient_email: "" }, ["Dupont"], ["Jean", "jean@example.org"]],
    ["prints the session's own currency", { currency: "CHF", price_ht: "1234.5" }, ["1 234,50 CHF"], ["€"]],
  ])("%s", async (_name, over, present, absent) => {
    const { text } = await draw(renderItem(over));
    for (const part of present) expect(plain(text)).toContain(part);
    for (const part of absent) expect(plain(text)).not.toContain(part);
  });

  it("embeds the logo and the signature as images", async () => {
    const { file } = await draw(renderItem({ logo_base64: PNG_2X1, signature_base64: PNG_2X1 }));
    const list = execFileSync("pdfimages", ["-list", file], { encoding: "utf8" }).trim().split("\n");
    expect(list.length - 2).toBe(2);
  });

  it("refuses a price that is not a number", async () => {
    await expect(drawInvoiceBytes(renderItem({ price_ht: "abc" }))).rejects.toThrow(/price_ht/);
  });

  it("hands over standard Base64 of a PDF", async () => {
    const text = await drawInvoiceBase64(renderItem());
    expect(text).toMatch(/^[A-Za-z0-9+/]+={0,2}$/);
    expect(Buffer.from(text, "base64").subarray(0, 5).toString()).toBe("%PDF-");
    const bytes = new Uint8Array(70_000).map((_, i) => (i * 7919) % 256);
    expect(bytesToBase64(bytes)).toBe(Buffer.from(bytes).toString("base64"));
  });
});

describe("drawn invoice of a full practice", { timeout: 60_000 }, () => {
  const signature = picture(820, 345, "png");
  // The mentions a French invoice may never lose, whatever has to shrink.
  const LEGAL = [
    "SIREN : 123456789",
    "N° RPPS : 10001234567",
    "Exonéré de TVA au titre de l'article 261-4-1° du Code général des impôts",
    "Note d'honoraires N° F-2026-0001",
    "Total",
  ];

  it.each<[string, string]>([
    ["a 3:1 PNG logo", picture(600, 200, "png")],
    ["a 1:1 JPEG logo", picture(300, 300, "jpeg")],
  ])("fits on one A4 page with %s and a signature", async (_name, logo) => {
    const { file } = await draw(realisticItem({ logo_base64: logo, signature_base64: signature }));
    const checks = independentChecks(file);
    expect(checks.pages).toBe(1);
    expect(checks.images).toHaveLength(2);
    const text = flat(file);
    for (const part of [
      ...LEGAL,
      "Psychologue clinicienne, psychothérapeute et neuropsychologue diplômée",
      "Résidence Les Jardins du Parc, bâtiment C",
      "128 boulevard de la République",
      "69003 Lyon",
      "Marie-Christine Alexandra de La Rochefoucauld-Montmorency",
      "Séance de psychothérapie individuelle d'accompagnement et de suivi psychologique (60 minutes)",
    ]) {
      expect(text).toContain(part);
    }
    if (logo.startsWith("/9j/")) expect(checks.images[0]).toMatch(/\bjpeg\b/);
  });

  it("shrinks the free texts of an overfull invoice, never drops a mention", async () => {
    const motif = "Bilan psychologique approfondi avec entretiens, tests et compte rendu écrit ".repeat(12).trim();
    const vat = `${renderItem().vat_statement} ; dispense d'immatriculation au registre du commerce et des sociétés (RCS) et au répertoire des métiers (RM) `.repeat(3).trim();
    const { file } = await draw(realisticItem({ motif, vat_statement: vat, logo_base64: picture(300, 300, "png"), signature_base64: signature }));
    expect(independentChecks(file).pages).toBe(1);
    const text = flat(file);
    for (const part of [...LEGAL.slice(0, 2), motif, vat, "Marie-Christine Alexandra de La Rochefoucauld-Montmorency"]) expect(text).toContain(part);
    // Beyond what any shrinking can hold, the invoice fails instead of spilling or cutting.
    await expect(drawInvoiceBytes(realisticItem({ motif: motif.repeat(30) }))).rejects.toThrow(/F-2026-0001.*une page A4/);
  });

  it.each<[string, string, RegExp]>([
    ["a BMP the backend could not convert", picture(30, 10, "bmp"), /logo n'a pas pu être lu/],
    ["a text that is no picture", Buffer.from("not a picture").toString("base64"), /logo n'a pas pu être lu/],
  ])("refuses %s instead of leaving the logo out", async (_name, logo, message) => {
    await expect(drawInvoiceBytes(renderItem({ logo_base64: logo }))).rejects.toThrow(message);
    await expect(drawInvoiceBytes(renderItem({ signature_base64: logo }))).rejects.toThrow(/signature n'a pas pu être lue/);
  });
});

describe("drawn invoice in any script", { timeout: 60_000 }, () => {
  it.each<[string, Partial<InvoiceRenderItem>, string, RegExp]>([
    ["Arabic name", { patient_firstname: "محمد", patient_lastname: "العلي" }, "محمد", /NotoSansArabic/],
    ["Hebrew name", { patient_firstname: "דוד", patient_lastname: "כהן" }, "כהן", /NotoSansHebrew/],
    ["Chinese name", { patient_firstname: "小明", patient_lastname: "王" }, "小明 王", /NotoSansCJK/],
    ["Japanese name", { patient_firstname: "太郎", patient_lastname: "山田" }, "太郎 山田", /NotoSansCJK/],
    ["Korean name", { patient_firstname: "민준", patient_lastname: "김" }, "민준 김", /NotoSansCJK/],
    ["Devanagari reason", { motif: "कमल नयन" }, "कमल नयन", /NotoSansDevanagari-Bold/],
  ])("prints a %s with an embedded subset of its Noto font", async (_name, over, printed, font) => {
    const { file } = await draw(realisticItem(over));
    const checks = independentChecks(file);
    expect(checks.pages).toBe(1);
    expect(checks.fonts.join(" ")).toMatch(font);
    // Subset fonts carry a six-letter tag.
    for (const name of checks.fonts) expect(name).toMatch(/^[A-Z]{6}\+/);
    expect(flat(file)).toContain(printed);
  });

  it("gives a line in taller fonts the room its glyphs need", async () => {
    const { file } = await draw(realisticItem({ patient_firstname: "小明", patient_lastname: "العلي", patient_email: "xm@example.org" }));
    const html = execFileSync("pdftotext", ["-bbox", file, "-"], { encoding: "utf8" });
    const box = (word: string) => {
      const match = new RegExp(`yMin="([\\d.]+)" xMax="[\\d.]+" yMax="([\\d.]+)">${word}</word>`).exec(html);
      expect(match, word).not.toBeNull();
      return { top: Number(match![1]), bottom: Number(match![2]) };
    };
    // The name's glyphs end above the e-mail line's.
    expect(box("小明").bottom).toBeLessThanOrEqual(box("xm@example.org").top + 0.5);
  });

  it("keeps a long ideographic name and a long e-mail address inside the right margin", async () => {
    const { file } = await draw(
      realisticItem({ patient_firstname: "欧阳", patient_lastname: "司马长孙上官东方诸葛皇甫尉迟公孙慕容令狐", patient_email: "marie-christine.delarochefoucauld-montmorency@example.org" }),
    );
    const html = execFileSync("pdftotext", ["-bbox", file, "-"], { encoding: "utf8" });
    // The page is 595.28 wide with 71 of padding on each side.
    const outside = [...html.matchAll(/xMax="([\d.]+)"[^>]*>([^<]*)</g)].filter((m) => Number(m[1]) > 595.28 - 71 + 0.5).map((m) => m[2]);
    expect(outside).toEqual([]);
    // pdftotext joins a line that ends with "-" to the next without it.
    const text = flat(file).replace(/[ -]/g, "");
    expect(text).toContain("欧阳司马长孙上官东方诸葛皇甫尉迟公孙慕容令狐");
    expect(text).toContain("mariechristine.delarochefoucauldmontmorency@example.org");
  });

  it("names the characters and the invoice that no installed font prints", async () => {
    // Thai is not registered here (as without its package), Ethiopic has no fallback at all.
    const item = realisticItem({ invoice_number: "F-2026-0042", patient_lastname: "สมชาย ሀሁ" });
    const failure = drawInvoiceBytes(item);
    await expect(failure).rejects.toBeInstanceOf(MissingGlyphsError);
    await expect(failure).rejects.toThrow(/^Facture F-2026-0042 : aucune police installée ne dessine « ส » \(U\+0E2A\).*« ሀ » \(U\+1200\), « ሁ » \(U\+1201\)\.$/);
  });
});

describe("invoice amount", () => {
  it.each<[string, string | undefined, string]>([
    ["60", "EUR", "60,00 €"],
    ["60.005", "EUR", "60,01 €"],
    ["0.125", undefined, "0,13 €"],
    ["-12.5", "EUR", "-12,50 €"],
    ["1234.50", "EUR", "1 234,50 €"],
    ["55", "eur", "55,00 €"],
  ])("%s %s prints %s", (price, currency, printed) => {
    expect(formatInvoiceAmount(price, currency).replace(/[\u00a0\u202f]/g, " ")).toBe(printed);
  });

  it.each(["", " ", "abc", "NaN", "Infinity"])("refuses %j", (price) => {
    expect(() => formatInvoiceAmount(price)).toThrow();
  });
});
