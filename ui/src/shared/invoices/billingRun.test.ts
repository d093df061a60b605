import { describe, expect, it, vi } from "vitest";
import { commonFolder, runDrawnBilling, type DrawnRunDeps } from "./billingRun";
import { preflight, type BillingRow } from "./BillingFlow";
import { renderItem } from "./fixtures";
import { warningTexts } from "./warnings";
import { filterTemplate, previewNumber } from "../../screens/invoices/settings/numbering";

describe("common folder of saved invoices", () => {
  it.each<[string[], string]>([
    [["/a/b/2026/03/x.pdf", "/a/b/2026/04/y.pdf"], "/a/b/2026"],
    [["/a/b/2026/03/x.pdf", "/a/b/2026/03/y.pdf"], "/a/b/2026/03"],
    [["/a/b/2026/03/x.pdf"], "/a/b/2026/03"],
    [["/a/bc/x.pdf", "/a/b/y.pdf"], "/a"],
    [["/x/1.pdf", "/y/2.pdf"], "/x"],
    [["C:\\inv\\2026\\03\\x.pdf", "C:\\inv\\2026\\04\\y.pdf"], "C:\\inv\\2026"],
    [[], ""],
  ])("%j gives %j", (paths, folder) => {
    expect(commonFolder(paths)).toBe(folder);
  });
});

describe("drawn billing run", () => {
  const deps = (failOn: number | null = null): DrawnRunDeps & { log: string[] } => {
    const log: string[] = [];
    let next = 1;
    return {
      log,
      prepare: vi.fn(async (ids: readonly number[], mode: "final" | "preview") => {
        log.push(`prepare ${ids.join(",")} ${mode}`);
        return ids.map((id) => renderItem({ session_id: id, invoice_number: `F-${next}`, output_dir: `/inv/2026/0${id}` }));
      }),
      draw: vi.fn(async (item) => {
        log.push(`draw ${item.session_id}`);
        return `pdf-${item.session_id}`;
      }),
      save: vi.fn(async (item, pdfBytes) => {
        log.push(`save ${item.session_id} ${pdfBytes}`);
        if (item.session_id === failOn) throw { ValidationError: "[invoice_number] sequence drift" };
        next += 1;
        return `/inv/2026/0${item.session_id}/${item.base_filename}.pdf`;
      }),
    };
  };

  it("checks every session first, then prepares, draws and saves one at a time in order", async () => {
    const d = deps();
    const result = await runDrawnBilling([3, 4], d);
    expect(d.log).toEqual(["prepare 3,4 preview", "prepare 3 final", "draw 3", "save 3 pdf-3", "prepare 4 final", "draw 4", "save 4 pdf-4"]);
    expect(result.invoice_numbers).toEqual(["F-1", "F-2"]);
    expect(result.output_dir).toBe("/inv/2026");
    expect(result.warnings).toEqual([]);
    expect(result.issued).toEqual([3, 4]);
    expect(result).not.toHaveProperty("missing_fields");
  });

  it("skips a session that fails and reports it once", async () => {
    const d = deps(2);
    const result = await runDrawnBilling([1, 2, 3], d);
    expect(result.generated_count).toBe(2);
    expect(result.output_files).toHaveLength(2);
    expect(result.invoice_numbers).toEqual(["F-1", "F-2"]);
    expect(result.warnings).toEqual(["invoice_render_failed"]);
    expect(result.issued).toEqual([1, 3]);
  });

  it.each<[string, Partial<ReturnType<typeof renderItem>>, string[]]>([
    ["a logo and a signature that came", { logo_base64: "iVBORw0KGgo", signature_base64: "/9j/4AAQ" }, []],
    ["a logo the backend could not read", { signature_base64: "/9j/4AAQ" }, ["logo_path_unavailable"]],
    ["neither picture", {}, ["logo_path_unavailable", "signature_path_unavailable"]],
  ])("says when a picture the settings name is missing: %s", async (_name, pictures, warnings) => {
    const d = deps();
    const prepare = d.prepare;
    d.prepare = vi.fn(async (ids: readonly number[], mode: "final" | "preview") => (await prepare(ids, mode)).map((item) => ({ ...item, ...pictures })));
    const result = await runDrawnBilling([1, 2], d, undefined, { logo_path: "/home/ann/logo.png", signature_path: " /home/ann/sig.webp " });
    expect(result.warnings).toEqual(warnings);
    expect(result.issued).toEqual([1, 2]);
    // Nothing is missing when the settings name no picture.
    expect((await runDrawnBilling([3], deps(), undefined, { logo_path: "  ", signature_path: null })).warnings).toEqual([]);
  });

  it("issues nothing when the first check refuses a session", async () => {
    const d = deps();
    d.prepare = vi.fn(async () => {
      throw { ValidationError: "session 2 has no applied tariff label" };
    });
    await expect(runDrawnBilling([1, 2], d)).rejects.toEqual({ ValidationError: "session 2 has no applied tariff label" });
    expect(d.save).not.toHaveBeenCalled();
  });
});

describe("billing preflight", () => {
  const row = (id: number, over: Partial<BillingRow> = {}): BillingRow => ({
    session_id: id,
    patient_display_name: "Jean Dupont",
    date_start: "2026-03-05T10h00",
    tariff_label: "Séance",
    tariff_amount_minor: 6000,
    currency: "EUR",
    payment_status: "unpaid",
    patient_email: "j@example.org",
    ...over,
  });

  it("bills the rows with a tariff, lists those without, and those whose patient has no address", () => {
    const p = preflight([row(1), row(2, { tariff_label: null }), row(3, { tariff_label: "  " }), row(4, { patient_email: " " }), row(5, { patient_email: undefined })]);
    expect(p.billable.map((r) => r.session_id)).toEqual([1, 4, 5]);
    expect(p.missingTariff.map((r) => r.session_id)).toEqual([2, 3]);
    expect(p.missingEmail.map((r) => r.session_id)).toEqual([4]);
  });
});

describe("warning texts", () => {
  it("translates known codes once each and shows unknown ones as they are", () => {
    expect(warningTexts(["logo_replace_failed", "logo_replace_failed", "strange_code"], (key) => `t:${key}`)).toEqual([
      "t:billing.warnings.logo_replace_failed",
      "strange_code",
    ]);
  });
});

describe("numbering preview", () => {
  const september = new Date(2026, 8, 14);
  it.each<[string, string | null, string, number, number, string]>([
    ["YEAR_SEQ", null, "F", 1, 4, "F-2026-0001"],
    ["YEAR_SEQ", null, "  F  ", 12345, 4, "F-2026-12345"],
    ["YEARMONTH_SEQ", null, "F", 1, 4, "F-202609-0001"],
    ["SEQ", null, "", 7, 3, "007"],
    // The backend's own cases: a prefix that ends with a separator gets no second one.
    ["YEAR_SEQ", null, "F-", 1, 4, "F-2026-0001"],
    ["YEARMONTH_SEQ", null, " FAC/ ", 7, 4, "FAC/202609-0007"],
    ["SEQ", null, "F_", 1, 4, "F_0001"],
    ["SEQ", null, "F--", 1, 4, "F--0001"],
    ["CUSTOM", "{prefix}/{year}/{month}/{seq}", "F", 1, 4, "F/2026/09/0001"],
    ["CUSTOM", "{prefix}-{seq}", "", 1, 4, "-0001"],
    ["CUSTOM", null, "F", 1, 4, ""],
  ])("%s %j with prefix %j", (format, template, prefix, next, padding, expected) => {
    expect(previewNumber(format, template, prefix, next, padding, september)).toBe(expected);
  });

  it.each([
    ["{prefix} {seq}", "{prefix}{seq}"],
    ["F#{seq}", "F{seq}"],
    ["(A)_B/{year}-{seq}", "(A)_B/{year}-{seq}"],
    ["x".repeat(50), "x".repeat(40)],
  ])("keeps only the allowed characters of %j", (typed, kept) => {
    expect(filterTemplate(typed)).toBe(kept);
  });
});
