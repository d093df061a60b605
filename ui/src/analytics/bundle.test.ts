// @vitest-environment node
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, describe, expect, it } from "vitest";
import { build } from "vite";

// The page's policy refuses remote scripts: the analytics and crash-report clients must be bundled
// whole, load nothing from elsewhere, and stay out of the main module until consent starts them.
describe("bundled telemetry clients", () => {
  const outDir = mkdtempSync(join(tmpdir(), "tolvarek-ui-bundle-"));
  afterAll(() => rmSync(outDir, { recursive: true, force: true }));

  it("load no script or worker from elsewhere and are split from the main module", async () => {
    await build({ root: fileURLToPath(new URL("../..", import.meta.url)), logLevel: "silent", build: { outDir, emptyOutDir: true } });
    const assets = join(outDir, "assets");
    const chunks = readdirSync(assets).filter((f) => f.endsWith(".js"));
    const html = readFileSync(join(outDir, "index.html"), "utf8");
    const entry = /<script[^>]*src="\/assets\/([^"]+\.js)"/.exec(html)?.[1];
    expect(entry).toBeTruthy();
    for (const chunk of chunks) {
      const code = readFileSync(join(assets, chunk), "utf8");
      expect({ chunk, cdn: /sentry-cdn\.com|posthog\.com\/static\//.test(code) }).toEqual({ chunk, cdn: false });
      // A worker made from a Blob of the chunk's own code (the PDF renderer's compressor) loads nothing,
      // and pdf.js, given its worker code on the page's thread (`pdfjsWorker`), never starts its own.
      const mainThreadPdfJs = /\.pdfjsWorker=/.test(code);
      const remoteWorkers = mainThreadPdfJs ? [] : [...code.matchAll(/new Worker\((.{0,80})/g)].filter((m) => !/URL\.createObjectURL\(new Blob\(/.test(m[1]));
      expect({ chunk, workers: remoteWorkers.length > 0 }).toEqual({ chunk, workers: false });
    }
    const main = readFileSync(join(assets, entry!), "utf8");
    expect(main).not.toContain("__SENTRY__");
    expect(main).not.toMatch(/posthog-js\/\d|__PosthogExtensions__/);
    expect(chunks.length).toBeGreaterThan(1);
  }, 60_000);
});
