import { existsSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { describe, expect, it } from "vitest";
import { DEFAULT_INVOICE_SETTINGS, hasInvoice, withDefaults } from "./recordRules";

// A file of the repository, looked for from this folder up: the mutation runs copy ui/ deeper into
// the checkout.
function aboveHere(path: string): string {
  for (let dir = __dirname; ; dir = dirname(dir)) {
    if (existsSync(join(dir, path))) return join(dir, path);
    if (dirname(dir) === dir) throw new Error(`${path} is not found above ${__dirname}`);
  }
}

describe("a session's invoice", () => {
  it.each<[string, Parameters<typeof hasInvoice>[0], boolean]>([
    ["invoiced", { billing_status: "invoiced" }, true],
    ["paid", { billing_status: "paid" }, true],
    ["numbered, whatever its state", { billing_status: "pending", invoice_number: "F-1" }, true],
    ["with a file only", { invoice_file_path: "/tmp/f.pdf" }, true],
    ["pending without number or file", { billing_status: "pending", invoice_number: "", invoice_file_path: null }, false],
    ["with nothing known", {}, false],
  ])("is there when the session is %s: %s", (_name, session, expected) => expect(hasInvoice(session)).toBe(expected));
});

describe("the invoice settings with their defaults", () => {
  it("fills every key a reply leaves out, and none it gives", () => {
    expect(withDefaults(null)).toEqual(DEFAULT_INVOICE_SETTINGS);
    expect(withDefaults(undefined)).toEqual(DEFAULT_INVOICE_SETTINGS);
    const filled = withDefaults({ smtp_host: "smtp.example.org", smtp_port: 465, output_dir: undefined });
    expect(filled).toEqual({ ...DEFAULT_INVOICE_SETTINGS, smtp_host: "smtp.example.org", smtp_port: 465 });
  });

  it("keeps a key the page does not know, but never sends back whether a password is stored", () => {
    const reply = { display_name: "Dr A", smtp_password_set: true, future_key: "kept" } as unknown as Parameters<typeof withDefaults>[0];
    const filled = withDefaults(reply) as unknown as Record<string, unknown>;
    expect(filled.display_name).toBe("Dr A");
    expect(filled.future_key).toBe("kept");
    expect("smtp_password_set" in filled).toBe(false);
  });

  // The backend writes its defaults into the settings file and checks them against this file; the
  // page's copy fills what a reply leaves out and is sent back on a save, so the two must agree key
  // for key (a wrong port, an empty VAT statement or a template without its names would be saved).
  it("are the backend's defaults, key for key", () => {
    const golden = JSON.parse(readFileSync(aboveHere("tests/unit/invoices/golden/invoice_setting_defaults.json"), "utf-8"));
    expect(DEFAULT_INVOICE_SETTINGS).toEqual(golden);
  });

  it("leaves the defaults themselves unchanged", () => {
    const before = JSON.stringify(DEFAULT_INVOICE_SETTINGS);
    withDefaults({ smtp_host: "x" }).smtp_port = 1;
    expect(JSON.stringify(DEFAULT_INVOICE_SETTINGS)).toBe(before);
  });
});
