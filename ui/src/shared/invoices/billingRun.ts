// The two roads of a billing run. Both answer the same result shape.
import { invoicesApi } from "../../ipc/groups";
import type { GenerateInvoicesResult, InvoiceRenderItem } from "../../ipc/records";
import { drawInvoice } from "./drawer";
import { InvoiceDrawingError, type DrawingProblem } from "./drawingProblems";

export const INVOICE_RENDER_FAILED = "invoice_render_failed";

// The folder shared by every saved path: each path loses its last component, then the first folder
// is cut back at its last "/" until every other folder equals it or lies below it.
export function commonFolder(paths: readonly string[]): string {
  if (paths.length === 0) return "";
  const folderOf = (path: string) => {
    const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
    return cut > 0 ? path.slice(0, cut) : path;
  };
  const folders = paths.map(folderOf);
  const first = folders[0];
  const unified = folders.map((folder) => folder.replace(/\\/g, "/"));
  let length = unified[0].length;
  const covers = (other: string) => {
    const base = unified[0].slice(0, length);
    return other === base || other.startsWith(`${base}/`);
  };
  while (!unified.slice(1).every(covers)) {
    const cut = unified[0].slice(0, length).lastIndexOf("/");
    if (cut <= 0) break;
    length = cut;
  }
  return first.slice(0, length);
}

export interface DrawnRunDeps {
  prepare: (ids: readonly number[], mode: "final" | "preview") => Promise<InvoiceRenderItem[]>;
  draw: (item: InvoiceRenderItem) => Promise<string>;
  save: (item: InvoiceRenderItem, pdfBytes: string) => Promise<string>;
}

const drawnDeps: DrawnRunDeps = {
  prepare: (ids, mode) => invoicesApi.prepareData(ids, mode),
  draw: drawInvoice,
  save: (item, pdfBytes) =>
    invoicesApi.savePdf({
      sessionId: item.session_id,
      pdfBytes,
      invoiceNumber: item.invoice_number,
      outputDir: item.output_dir,
      baseFilename: item.base_filename,
      mode: "final",
    }),
};

// A run's result with the sessions it was asked for and those it issued, and on the drawn road why
// an invoice could not be drawn.
export interface BillingResult extends GenerateInvoicesResult {
  session_ids: number[];
  issued: number[];
  problems?: DrawingProblem[];
}

// The pictures the settings name. One that the render data lacks (the file is gone or is no
// picture) is drawn without, and said, as on the template road.
export interface ExpectedPictures {
  logo_path?: string | null;
  signature_path?: string | null;
}

function missingPictures(item: InvoiceRenderItem, expected: ExpectedPictures | undefined): string[] {
  const named = (path: string | null | undefined) => typeof path === "string" && path.trim() !== "";
  const missing: string[] = [];
  if (named(expected?.logo_path) && !item.logo_base64) missing.push("logo_path_unavailable");
  if (named(expected?.signature_path) && !item.signature_base64) missing.push("signature_path_unavailable");
  return missing;
}

// One session at a time, so that each peeked number is the one issued right after it. A session that
// fails is skipped; the others are saved and issued.
export async function runDrawnBilling(
  ids: readonly number[],
  deps: DrawnRunDeps = drawnDeps,
  onProgress?: (done: number) => void,
  expected?: ExpectedPictures,
): Promise<BillingResult> {
  // Fails the whole run, before any invoice is issued, when one session cannot be invoiced.
  await deps.prepare(ids, "preview");
  const files: string[] = [];
  const numbers: string[] = [];
  const issued: number[] = [];
  const problems: DrawingProblem[] = [];
  const pictureWarnings = new Set<string>();
  let failed = false;
  for (const [index, id] of ids.entries()) {
    try {
      const [item] = await deps.prepare([id], "final");
      if (!item) throw new Error(`no render data for session ${id}`);
      for (const warning of missingPictures(item, expected)) pictureWarnings.add(warning);
      const path = await deps.save(item, await deps.draw(item));
      files.push(path);
      numbers.push(item.invoice_number);
      issued.push(id);
    } catch (error) {
      failed = true;
      if (error instanceof InvoiceDrawingError) {
        problems.push({ problem: error.problem, values: error.values });
        // The characters may come from the patient's name: the log keeps only the kind.
        console.error(`[invoices] session ${id} was not invoiced: ${error.problem}`);
      } else {
        console.error(`[invoices] session ${id} was not invoiced`, error);
      }
    }
    onProgress?.(index + 1);
  }
  return {
    generated_count: files.length,
    output_files: files,
    output_dir: commonFolder(files),
    invoice_numbers: numbers,
    warnings: [...pictureWarnings, ...(failed ? [INVOICE_RENDER_FAILED] : [])],
    session_ids: [...ids],
    issued,
    problems,
  };
}

// The settings preview on the drawn road: the sample invoice into the preview folder, then opened.
export async function previewDrawnInvoice(expected?: ExpectedPictures): Promise<GenerateInvoicesResult> {
  const item = await invoicesApi.preparePreviewData();
  const path = await invoicesApi.savePdf({
    sessionId: 0,
    pdfBytes: await drawInvoice(item),
    invoiceNumber: item.invoice_number,
    outputDir: item.output_dir,
    baseFilename: item.base_filename,
    mode: "preview",
  });
  await invoicesApi.openFilePath(path);
  return { generated_count: 1, output_files: [path], output_dir: item.output_dir, invoice_numbers: [item.invoice_number], warnings: missingPictures(item, expected) };
}
