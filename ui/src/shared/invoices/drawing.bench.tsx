// @vitest-environment node
// The drawn invoice against the floor of the same renderer drawing a blank A4 page, in one run:
// `npx vitest bench --run src/shared/invoices/drawing.bench.tsx`; compare the two means.
import { Document, Page, pdf } from "@react-pdf/renderer";
import { readFileSync } from "node:fs";
import { bench, describe } from "vitest";
import { drawInvoiceBase64, drawInvoiceBytes, registerInvoiceFonts } from "./drawing";
import { renderItem } from "./fixtures";

const FONTS = "/usr/share/fonts/truetype/crosextra";
registerInvoiceFonts({
  regular: readFileSync(`${FONTS}/Carlito-Regular.ttf`).toString("base64"),
  bold: readFileSync(`${FONTS}/Carlito-Bold.ttf`).toString("base64"),
});
const item = renderItem();
// One drawing first, so that both sides start with the fonts parsed.
await drawInvoiceBytes(item);

describe("drawn invoice", () => {
  bench("blank A4 page (floor)", async () => {
    const blob = await pdf(
      <Document>
        <Page size="A4" />
      </Document>,
    ).toBlob();
    await blob.arrayBuffer();
  });
  bench("invoice as PDF bytes", async () => {
    await drawInvoiceBytes(item);
  });
  bench("invoice as Base64 for save_invoice_pdf", async () => {
    await drawInvoiceBase64(item);
  });
});
