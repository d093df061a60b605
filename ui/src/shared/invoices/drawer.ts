// The door to the drawn invoice: the renderer is fetched as its own chunk the first time an invoice
// is drawn, and the fonts are asked from the backend once per run of the interface.
import { invoicesApi } from "../../ipc/groups";
import type { InvoiceRenderItem } from "../../ipc/records";
import type { InvoiceFonts } from "./drawing";

type DrawingModule = typeof import("./drawing");

let drawing: Promise<DrawingModule> | null = null;
let fontsLoaded = false;

const loadDrawing = () => {
  drawing ??= import("./drawing").catch((error: unknown) => {
    drawing = null;
    throw error;
  });
  return drawing;
};

async function readFonts(): Promise<InvoiceFonts> {
  const [regular, bold] = await Promise.all([invoicesApi.readWindowsFont("calibri.ttf"), invoicesApi.readWindowsFont("calibrib.ttf")]);
  if (regular && bold) return { regular, bold };
  const [bundledRegular, bundledBold] = await Promise.all([invoicesApi.readBundledInvoiceFont(false), invoicesApi.readBundledInvoiceFont(true)]);
  return { regular: bundledRegular, bold: bundledBold };
}

// Any failure here is retried at the next drawing; without the family the drawing itself fails.
async function ensureFonts(module: DrawingModule): Promise<void> {
  if (fontsLoaded) return;
  try {
    module.registerInvoiceFonts(await readFonts());
    fontsLoaded = true;
  } catch (error) {
    console.warn("[invoices] invoice fonts unavailable", error);
  }
}

// The fonts of the scripts the item's texts use beyond Carlito's, read once per run from the installed
// font packages. A font that is not installed stays missing: the drawing then names the characters.
async function ensureFallbackFonts(module: DrawingModule, item: InvoiceRenderItem): Promise<void> {
  for (const script of module.fallbackScriptsOf(item)) {
    if (module.hasFallbackFont(script)) continue;
    try {
      const [regular, bold] = await Promise.all([invoicesApi.readInvoiceFallbackFont(script, false), invoicesApi.readInvoiceFallbackFont(script, true)]);
      if (regular && bold) module.registerFallbackFont(script, { regular, bold });
    } catch (error) {
      console.warn(`[invoices] ${script} font unavailable`, error);
    }
  }
}

// One invoice as standard Base64, ready for save_invoice_pdf.
export async function drawInvoice(item: InvoiceRenderItem): Promise<string> {
  const module = await loadDrawing();
  await ensureFonts(module);
  await ensureFallbackFonts(module, item);
  return module.drawInvoiceBase64(item);
}

// For tests: forget the loaded fonts.
export function resetInvoiceFonts(): void {
  fontsLoaded = false;
}
