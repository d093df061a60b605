// @vitest-environment node
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { formatInvoiceAmount } from "./amount";
import { bytesToBase64, drawInvoiceBase64, drawInvoiceBytes, registerInvoiceFonts } from "./drawing";
import { renderItem } from "./fixtures";
import type { InvoiceRenderItem } from "../../ipc/records";

const FONTS = "/usr/share/fonts/truetype/crosextra";
// A 2 x 1 red PNG, as a logo or a signature would come.
const PNG_2X1 = "iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAIAAAB7QOjdAAAAEElEQVR4nGP4z8DAwMDAAAAM/wH/rVpA3wAAAABJRU5ErkJggg==";

const dir = mkdtempSync(join(tmpdir(), "tolvarek-invoice-"));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

beforeAll(() => {
  registerInvoiceFonts({
    regular: readFileSync(join(FONTS, "Carlito-Regular.ttf")).toString("base64"),
    bold: readFileSync(join(FONTS, "Carlito-Bold.ttf")).toString("base64"),
  });
});

let n = 0;
async function draw(item: InvoiceRenderItem): Promise<{ text: string; file: string }> {
  const file = join(dir, `invoice-${n++}.pdf`);
  writeFileSync(file, await drawInvoiceBytes(item));
  const text = execFileSync("pdftotext", ["-layout", file, "-"], { encoding: "utf8" });
  return { text, file };
}

// pdftotext writes the French currency separators as they are; compare on plain spaces.
const plain = (text: string) => text.replace(/[\u00a0\u202f]/g, " ");
const count = (text: string, part: string) => plain(text).split(part).length - 1;

describe("drawn invoice", { timeout: 30_000 }, () => {
  it("prints the render item's texts on one A4 page in Calibri", async () => {
    const { text, file } = await draw(renderItem());
    for (const part of [
      "Note d'honoraire N° F-2026-0001",
      "Date : 6 mars 2026",
      "Facture acquittée",
      "Mme Alice Exemple",
      "06 12 34 56 78",
      "Psychologue Clinicien",
      "Cabinet des Tilleuls",
      "12 rue des Lilas",
      "75011 Paris",
      "alice@example.org",
      "N° SIRET : 123456789",
      "Identifiant RPPS : 10001234567",
      "Jean Dupont",
      "jean@example.org",
      "Séance de psychothérapie",
      "Montant HT",
      "5 mars 2026",
      "TOTAL TTC",
      "Exonéré de TVA au titre de l'article 261-4-1e du Code Général des Impôts",
    ]) {
      expect(plain(text)).toContain(part);
    }
    // The detail line, the HT total and the TTC total.
    expect(count(text, "60,00 €")).toBe(3);
    expect(plain(text)).toMatch(/HT +60,00 €/);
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
      ["Identifiant RPPS :"],
      ["N° SIRET", "alice@example.org", "06 12", "Facture acquittée"],
    ],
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
