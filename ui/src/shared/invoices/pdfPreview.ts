// Draws a PDF's pages into canvases inside the window: the web view shows no PDF in a frame, so the
// recap's preview renders with pdf.js, loaded on demand. It runs on the page's own thread (no worker
// file to load) and never evaluates generated code.
import { getDocument } from "pdfjs-dist";
// @ts-expect-error: the worker module ships without type declarations.
import * as pdfWorker from "pdfjs-dist/build/pdf.worker.min.mjs";

(globalThis as { pdfjsWorker?: unknown }).pdfjsWorker = pdfWorker;

function bytesOf(base64: string): Uint8Array {
  const binary = atob(base64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// Replaces the container's content with one canvas per page, `width` CSS pixels wide.
export async function renderPdfInto(container: HTMLElement, base64: string, width: number): Promise<number> {
  const doc = await getDocument({ data: bytesOf(base64), isEvalSupported: false, useSystemFonts: false }).promise;
  try {
    const canvases: HTMLCanvasElement[] = [];
    for (let n = 1; n <= doc.numPages; n++) {
      const page = await doc.getPage(n);
      const base = page.getViewport({ scale: 1 });
      const ratio = window.devicePixelRatio || 1;
      const viewport = page.getViewport({ scale: (width / base.width) * ratio });
      const canvas = document.createElement("canvas");
      canvas.width = Math.floor(viewport.width);
      canvas.height = Math.floor(viewport.height);
      canvas.style.width = `${Math.floor(viewport.width / ratio)}px`;
      canvas.className = "tv-billing-recap__page";
      const context = canvas.getContext("2d");
      if (!context) throw new Error("no 2d canvas");
      await page.render({ canvasContext: context, viewport }).promise;
      canvases.push(canvas);
    }
    container.replaceChildren(...canvases);
    return canvases.length;
  } finally {
    void doc.destroy();
  }
}
