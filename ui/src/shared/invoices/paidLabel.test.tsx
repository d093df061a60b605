// @vitest-environment node
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { drawInvoiceBytes, registerInvoiceFonts } from "./drawing";
import { renderItem } from "./fixtures";

// The drawn road prints the paid wording exactly when the render data carries it: the backend
// gives it to paid sessions only, and an empty label leaves no trace on the page.
const FONTS = "/usr/share/fonts/truetype/crosextra";
const dir = mkdtempSync(join(tmpdir(), "tolvarek-paid-"));
afterAll(() => rmSync(dir, { recursive: true, force: true }));
beforeAll(() => {
  registerInvoiceFonts({
    regular: readFileSync(join(FONTS, "Carlito-Regular.ttf")).toString("base64"),
    bold: readFileSync(join(FONTS, "Carlito-Bold.ttf")).toString("base64"),
  });
});

describe("the drawn invoice's paid wording", { timeout: 30_000 }, () => {
  it.each([
    ["a paid session", "Facture acquittée", true],
    ["an unpaid session", "", false],
  ])("for %s", async (_name, label, printed) => {
    const file = join(dir, `${printed ? "paid" : "unpaid"}.pdf`);
    writeFileSync(file, await drawInvoiceBytes(renderItem({ paid_invoice_label: label })));
    const text = execFileSync("pdftotext", [file, "-"], { encoding: "utf8" });
    expect(text).toContain("Note d'honoraires N° F-2026-0001");
    expect(/acquitt/i.test(text)).toBe(printed);
  });
});
