// Loaded on demand with InvoiceDocument: turns one render item into PDF bytes.
import { Font, pdf } from "@react-pdf/renderer";
import type { FallbackFontScript } from "../../ipc/commands";
import type { InvoiceRenderItem } from "../../ipc/records";
import { formatInvoiceAmount } from "./amount";
import { InvoiceDrawingError } from "./drawingProblems";
import { INVOICE_FITS, InvoiceDocument, drawnTexts, printableSpaces, type InvoiceFit, type InvoicePicture, type TallTexts } from "./InvoiceDocument";

export interface InvoiceFonts {
  regular: string; // TrueType in Base64
  bold: string;
}

let registered: InvoiceFonts | null = null;

// The invoices name "Calibri"; the metric-compatible Carlito files stand for it.
export function registerInvoiceFonts(fonts: InvoiceFonts): void {
  if (registered?.regular === fonts.regular && registered.bold === fonts.bold) return;
  Font.register({
    family: "Calibri",
    fonts: [
      { src: `data:font/ttf;base64,${fonts.regular}`, fontWeight: 400 },
      { src: `data:font/ttf;base64,${fonts.bold}`, fontWeight: 700 },
    ],
  });
  Font.registerHyphenationCallback(breakPoints);
  registered = fonts;
}

// Words are never hyphenated on an invoice. Ideographic text breaks between its characters (the
// renderer's own rule for those scripts), and an e-mail address after its "@", dots, hyphens and
// underscores, without an added hyphen, so that a long one stays inside its column.
function breakPoints(word: string, ideographs: (word: string) => string[]): Array<string | { string: string; hyphen: null }> {
  if (CJK.test(word)) return ideographs(word);
  if (!word.includes("@")) return [word];
  return word.split(/(?<=[@._-])/).map((part) => ({ string: part, hyphen: null }));
}

// The scripts Carlito has no glyphs for, each with the Noto face the backend reads from the installed
// font packages (read_invoice_fallback_font) and the characters that call for it.
interface FallbackFont {
  script: FallbackFontScript;
  family: string;
  // The face inside an OpenType collection.
  postscript?: { regular: string; bold: string };
  pattern: RegExp;
}

// Chinese, Japanese and Korean, with the ideographic punctuation and the full-width forms.
const CJK = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Hangul}\p{Script=Bopomofo}\u3000-\u303f\uff00-\uffef]/u;

export const FALLBACK_FONTS: readonly FallbackFont[] = [
  { script: "arabic", family: "Noto Sans Arabic", pattern: /\p{Script=Arabic}/u },
  { script: "hebrew", family: "Noto Sans Hebrew", pattern: /\p{Script=Hebrew}/u },
  { script: "cjk", family: "Noto Sans CJK", postscript: { regular: "NotoSansCJKsc-Regular", bold: "NotoSansCJKsc-Bold" }, pattern: CJK },
  { script: "devanagari", family: "Noto Sans Devanagari", pattern: /\p{Script=Devanagari}/u },
  { script: "thai", family: "Noto Sans Thai", pattern: /\p{Script=Thai}/u },
];

const fallbacksRegistered = new Set<FallbackFontScript>();

// The scripts of the item's texts that Carlito cannot print.
export function fallbackScriptsOf(item: InvoiceRenderItem): FallbackFontScript[] {
  const text = drawnTexts(item).join("\n");
  return FALLBACK_FONTS.filter((font) => font.pattern.test(text)).map((font) => font.script);
}

export function hasFallbackFont(script: FallbackFontScript): boolean {
  return fallbacksRegistered.has(script);
}

// `fonts` as read_invoice_fallback_font answers them: TrueType, or for CJK an OpenType collection.
export function registerFallbackFont(script: FallbackFontScript, fonts: InvoiceFonts): void {
  const font = FALLBACK_FONTS.find((candidate) => candidate.script === script);
  if (!font || fallbacksRegistered.has(script)) return;
  Font.register({
    family: font.family,
    fonts: [
      { src: `data:font/ttf;base64,${fonts.regular}`, fontWeight: 400, postscriptName: font.postscript?.regular },
      { src: `data:font/ttf;base64,${fonts.bold}`, fontWeight: 700, postscriptName: font.postscript?.bold },
    ],
  });
  fallbacksRegistered.add(script);
}

// Characters that are never drawn as a glyph: line ends and the default-ignorable ones (soft hyphens,
// joiners, direction marks, variation selectors).
const INVISIBLE = /[\t\n\r\p{Default_Ignorable_Code_Point}]/u;

// The item with every text as it is printed (see printableSpaces).
function printable(item: InvoiceRenderItem): InvoiceRenderItem {
  const out: Record<string, unknown> = { ...item };
  for (const [key, value] of Object.entries(out)) {
    if (typeof value === "string" && !key.endsWith("_base64")) out[key] = printableSpaces(value);
  }
  return out as unknown as InvoiceRenderItem;
}

// Each character as « c » (U+XXXX).
const listCharacters = (characters: readonly string[]) =>
  characters.map((c) => `« ${c} » (U+${c.codePointAt(0)!.toString(16).toUpperCase().padStart(4, "0")})`).join(", ");

export class MissingGlyphsError extends InvoiceDrawingError {
  constructor(
    readonly invoiceNumber: string,
    readonly characters: string[],
  ) {
    const listed = listCharacters(characters);
    super("missing_glyphs", { number: invoiceNumber, characters: listed }, `Facture ${invoiceNumber} : aucune police installée ne dessine ${listed}.`);
    this.name = "MissingGlyphsError";
  }
}

type FontkitFont = { hasGlyphForCodePoint: (codePoint: number) => boolean; ascent: number; descent: number; unitsPerEm: number };

async function loadedFont(fontFamily: string, fontWeight: number): Promise<FontkitFont | null> {
  const source = Font.getFont({ fontFamily, fontWeight });
  await source.load();
  return source.data as unknown as FontkitFont | null;
}

// Every visible character of the item must have a glyph in one of the families, in both weights:
// the renderer would print a blank or a wrong glyph instead.
async function checkGlyphs(item: InvoiceRenderItem, families: readonly string[]): Promise<void> {
  const regular: FontkitFont[] = [];
  const bold: FontkitFont[] = [];
  for (const family of families) {
    const [light, heavy] = await Promise.all([loadedFont(family, 400), loadedFont(family, 700)]);
    if (light) regular.push(light);
    if (heavy) bold.push(heavy);
  }
  const byWeight = [regular, bold];
  const missing = new Set<string>();
  for (const character of drawnTexts(item).join("")) {
    if (INVISIBLE.test(character)) continue;
    const codePoint = character.codePointAt(0)!;
    if (!byWeight.every((set) => set.some((font) => font.hasGlyphForCodePoint(codePoint)))) missing.add(character);
  }
  if (missing.size > 0) throw new MissingGlyphsError(item.invoice_number, [...missing]);
}

// The PDF writer takes PNG and JPEG; the backend turns the other accepted formats into PNG.
function picture(base64: string | null | undefined, what: "logo" | "signature", item: InvoiceRenderItem): InvoicePicture | null {
  if (typeof base64 !== "string" || base64 === "") return null;
  if (base64.startsWith("iVBORw0KGgo")) return { src: `data:image/png;base64,${base64}` };
  if (base64.startsWith("/9j/")) return { src: `data:image/jpeg;base64,${base64}` };
  const label = what === "logo" ? "le logo n'a pas pu être lu" : "la signature n'a pas pu être lue";
  throw new InvoiceDrawingError(
    what === "logo" ? "logo_unreadable" : "signature_unreadable",
    { number: item.invoice_number },
    `Facture ${item.invoice_number} : ${label} (image PNG, JPEG, WebP ou BMP attendue).`,
  );
}

// The number of pages of a PDF from the renderer.
export function pageCount(bytes: Uint8Array): number {
  const text = new TextDecoder("latin1").decode(bytes);
  const match = /\/Type\s*\/Pages\b[^>]*?\/Count\s+(\d+)/.exec(text);
  return match ? Number(match[1]) : 0;
}

// A line holding several fonts sits on the largest ascent and reaches down to the largest descent.
async function tallTextsFor(families: readonly string[]): Promise<TallTexts | null> {
  const fallbacks = FALLBACK_FONTS.filter((font) => families.includes(font.family));
  if (fallbacks.length === 0) return null;
  let ascent = 0;
  let descent = 0;
  for (const family of families) {
    for (const weight of [400, 700]) {
      const font = await loadedFont(family, weight);
      if (!font) continue;
      ascent = Math.max(ascent, font.ascent / font.unitsPerEm);
      descent = Math.max(descent, -font.descent / font.unitsPerEm);
    }
  }
  return { matches: (text) => fallbacks.some((font) => font.pattern.test(text)), lineHeight: Math.round((ascent + descent) * 100) / 100 };
}

async function render(item: InvoiceRenderItem, fit: InvoiceFit, families: string[], tallTexts: TallTexts | null, logo: InvoicePicture | null, signature: InvoicePicture | null) {
  const blob = await pdf(<InvoiceDocument item={item} fit={fit} fontFamily={families} tallTexts={tallTexts} logo={logo} signature={signature} />).toBlob();
  return new Uint8Array(await blob.arrayBuffer());
}

export async function drawInvoiceBytes(given: InvoiceRenderItem): Promise<Uint8Array> {
  // A price that is not a number fails this invoice before anything is laid out.
  formatInvoiceAmount(given.price_ht, given.currency);
  const item = printable(given);
  const logo = picture(item.logo_base64, "logo", item);
  const signature = picture(item.signature_base64, "signature", item);
  const families = [
    "Calibri",
    ...FALLBACK_FONTS.filter((font) => fallbacksRegistered.has(font.script) && fallbackScriptsOf(item).includes(font.script)).map(
      (font) => font.family,
    ),
  ];
  await checkGlyphs(item, families);
  const tallTexts = await tallTextsFor(families);
  // A French invoice is one page: the house layout first, then tighter spacing and smaller free texts
  // until it fits. Nothing is ever left out.
  for (const fit of INVOICE_FITS) {
    const bytes = await render(item, fit, families, tallTexts, logo, signature);
    if (pageCount(bytes) === 1) return bytes;
  }
  throw new InvoiceDrawingError(
    "page_overflow",
    { number: item.invoice_number },
    `Facture ${item.invoice_number} : le contenu ne tient pas sur une page A4, même resserré.`,
  );
}

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = "";
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) binary += String.fromCharCode(...bytes.subarray(i, i + step));
  return btoa(binary);
}

export async function drawInvoiceBase64(item: InvoiceRenderItem): Promise<string> {
  return bytesToBase64(await drawInvoiceBytes(item));
}
