// Loaded on demand with InvoiceDocument: turns one render item into PDF bytes.
import { Font, pdf } from "@react-pdf/renderer";
import type { InvoiceRenderItem } from "../../ipc/records";
import { formatInvoiceAmount } from "./amount";
import { InvoiceDocument } from "./InvoiceDocument";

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
  // Words are never split across lines on an invoice.
  Font.registerHyphenationCallback((word) => [word]);
  registered = fonts;
}

export async function drawInvoiceBytes(item: InvoiceRenderItem): Promise<Uint8Array> {
  // A price that is not a number fails this invoice before anything is laid out.
  formatInvoiceAmount(item.price_ht, item.currency);
  const blob = await pdf(<InvoiceDocument item={item} />).toBlob();
  return new Uint8Array(await blob.arrayBuffer());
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
