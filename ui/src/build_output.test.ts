// @vitest-environment node
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";
import { afterAll, describe, expect, it } from "vitest";
import { build } from "vite";

type BuildResult = Awaited<ReturnType<typeof build>>;
type OutputItem = Extract<BuildResult, { output: unknown }>["output"][number];
type Chunk = Extract<OutputItem, { type: "chunk" }>;

// What the window downloads and parses before the first screen can show: the JS chunk index.html
// loads and every chunk it imports statically. Lazy screens load later and are not counted.
const ENTRY_BUDGET_BYTES = 250_000;

function chunksOf(result: BuildResult): Chunk[] {
  const outputs = Array.isArray(result) ? result : [result];
  return outputs.flatMap((out) => ("output" in out ? out.output : [])).filter((item): item is Chunk => item.type === "chunk");
}

// The chunks behind the page's <script> tags and their static imports, transitively.
function entryClosure(html: string, chunks: Chunk[]): Chunk[] {
  const byName = new Map(chunks.map((chunk) => [chunk.fileName, chunk]));
  const pending = [...html.matchAll(/<script\b[^>]*\bsrc="\/([^"]+\.js)"/g)].map((match) => match[1]);
  const seen = new Map<string, Chunk>();
  while (pending.length > 0) {
    const name = pending.pop()!;
    if (seen.has(name)) continue;
    const chunk = byName.get(name);
    if (!chunk) throw new Error(`index.html or a static import names ${name}, which the build did not emit`);
    seen.set(name, chunk);
    pending.push(...chunk.imports);
  }
  return [...seen.values()];
}

// The shell serves index.html under a CSP whose script-src has no 'unsafe-inline', and module
// scripts on the app scheme load only with crossorigin: the production build must respect both.
describe("production build", () => {
  const outDir = mkdtempSync(join(tmpdir(), "tolvarek-ui-build-"));
  afterAll(() => rmSync(outDir, { recursive: true, force: true }));
  // One production build for every check below. Vitest sets NODE_ENV to "test", and Vite would
  // then bundle React's development build: the build runs as `vite build` runs it.
  let pending: Promise<BuildResult> | undefined;
  const built = () =>
    (pending ??= (async () => {
      const nodeEnv = process.env.NODE_ENV;
      process.env.NODE_ENV = "production";
      try {
        return await build({ root: fileURLToPath(new URL("..", import.meta.url)), logLevel: "silent", build: { outDir, emptyOutDir: true } });
      } finally {
        if (nodeEnv === undefined) delete process.env.NODE_ENV;
        else process.env.NODE_ENV = nodeEnv;
      }
    })());

  it("emits only external module scripts marked crossorigin", async () => {
    await built();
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

  it(`keeps the main entry chunk and its static imports within ${ENTRY_BUDGET_BYTES / 1000} kB gzip`, async () => {
    const chunks = chunksOf(await built());
    const html = readFileSync(join(outDir, "index.html"), "utf8");
    const closure = entryClosure(html, chunks);
    expect(closure.some((chunk) => chunk.isEntry), "index.html loads no entry chunk of the build").toBe(true);
    // Measured on the files as written, which is what the window reads.
    const sizes = closure.map((chunk) => ({ file: chunk.fileName, gzip: gzipSync(readFileSync(join(outDir, chunk.fileName))).length }));
    const total = sizes.reduce((sum, entry) => sum + entry.gzip, 0);
    const detail = sizes.map((entry) => `${entry.file} ${(entry.gzip / 1000).toFixed(1)} kB`).join(", ");
    expect(
      total,
      `main entry is ${(total / 1000).toFixed(1)} kB gzip, over the ${ENTRY_BUDGET_BYTES / 1000} kB budget (${detail}); ` +
        "import icons one by one and load rarely used screens with import()",
    ).toBeLessThanOrEqual(ENTRY_BUDGET_BYTES);
  }, 60_000);

  // The first bundle carries the default language's texts only; English is fetched when chosen.
  it.each([
    ["French", "/src/i18n/locales/fr/", true],
    ["English", "/src/i18n/locales/en/", false],
  ])("has the %s dictionaries in the first bundle: %s", async (_language, folder, early) => {
    const chunks = chunksOf(await built());
    const html = readFileSync(join(outDir, "index.html"), "utf8");
    const holds = (chunk: Chunk) => chunk.moduleIds.some((id) => id.includes(folder) && id.endsWith(".json"));
    expect(chunks.some(holds), `no chunk holds the dictionaries of ${folder}`).toBe(true);
    expect(entryClosure(html, chunks).some(holds)).toBe(early);
  }, 60_000);

  // The first screen is the lock screen: the screens behind it must not delay it.
  it.each([
    ["the dashboard", "/src/screens/dashboard/Dashboard.tsx"],
    ["the patient list", "/src/screens/patients/list/PatientListPage.tsx"],
    ["the patient page", "/src/screens/patients/page/PatientPage.tsx"],
    ["the settings", "/src/layout/SettingsFrame.tsx"],
  ])("loads %s only after the first screen, from a chunk of its own", async (_name, file) => {
    const chunks = chunksOf(await built());
    const html = readFileSync(join(outDir, "index.html"), "utf8");
    const holds = (chunk: Chunk) => chunk.moduleIds.some((id) => id.endsWith(file));
    const owners = chunks.filter(holds);
    expect(owners.length, `no chunk holds ${file}`).toBeGreaterThan(0);
    const early = entryClosure(html, chunks).filter(holds).map((chunk) => chunk.fileName);
    expect(early, `${file} is loaded with the first screen`).toEqual([]);
  }, 60_000);
});
