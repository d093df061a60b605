// @vitest-environment node
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, describe, expect, it } from "vitest";
import { build } from "vite";

// The shell serves index.html under a CSP whose script-src has no 'unsafe-inline', and module
// scripts on the app scheme load only with crossorigin: the production build must respect both.
describe("production build", () => {
  const outDir = mkdtempSync(join(tmpdir(), "tolvarek-ui-build-"));
  afterAll(() => rmSync(outDir, { recursive: true, force: true }));

  it("emits only external module scripts marked crossorigin", async () => {
    await build({ root: fileURLToPath(new URL("..", import.meta.url)), logLevel: "silent", build: { outDir, emptyOutDir: true } });
    const html = readFileSync(join(outDir, "index.html"), "utf8");
    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
    expect(scripts.length).toBeGreaterThan(0);
    for (const [, attributes, body] of scripts) {
      expect(body.trim()).toBe("");
      expect(attributes).toMatch(/\btype="module"/);
      expect(attributes).toMatch(/\bcrossorigin\b/);
      expect(attributes).toMatch(/\bsrc="\/assets\/[^"]+\.js"/);
    }
    expect(html).not.toMatch(/\son[a-z]+=/i);
    expect(html).toContain('<html lang="fr">');
  }, 60_000);
});
