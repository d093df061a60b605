// @vitest-environment node
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, normalize, relative } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";
import { describe, expect, it } from "vitest";

// The page's floors, lowest first: a file imports only from its own floor or below, no screen
// folder imports from another (what two areas share sits a floor down; a screen that shows
// another area's dialog gets it from the frame above), and no two folders (nor two files) import
// each other, straight or round a loop.
//   0 ipc: the way to the backend, the records and the rules read off them
//   1 components, i18n, stores: the kit, the texts, the page's memory
//   2 shared, analytics, updater: the models and services more than one screen uses
//   3 screens/<area>: one folder per area, each on its own
//   4 layout, routes, App, main: the frame that puts the screens together
const FLOORS: Array<[RegExp, number]> = [
  [/^ipc\//, 0],
  [/^(components|i18n|stores)\//, 1],
  [/^(shared|analytics|updater)\//, 2],
  [/^screens\/[^/]+\//, 3],
  [/^(layout|routes)\/|^(App|main)\.tsx$/, 4],
];

const floorOf = (path: string) => FLOORS.find(([pattern]) => pattern.test(path))?.[1];
// The folder a file belongs to as a room: its area under screens/, else its top folder.
const roomOf = (path: string) => (path.startsWith("screens/") ? path.split("/").slice(0, 2).join("/") : path.includes("/") ? path.split("/")[0] : path);
const isScreen = (path: string) => path.startsWith("screens/");
// The files a source is not read for but may name: its styles and its dictionaries.
const isAsset = (path: string) => /\.(css|json)$/.test(path);

// Every relative module a source names: static imports and re-exports, `import()` and
// side-effect imports, types included.
function specifiers(path: string, text: string): string[] {
  const source = ts.createSourceFile(path, text, ts.ScriptTarget.Latest, true);
  const found: string[] = [];
  const visit = (node: ts.Node) => {
    if ((ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) && node.moduleSpecifier && ts.isStringLiteral(node.moduleSpecifier)) found.push(node.moduleSpecifier.text);
    if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword && node.arguments[0] && ts.isStringLiteralLike(node.arguments[0])) found.push(node.arguments[0].text);
    ts.forEachChild(node, visit);
  };
  visit(source);
  return found.filter((s) => s.startsWith("."));
}

function resolve(from: string, specifier: string, files: ReadonlySet<string>): string | null {
  const base = normalize(join(dirname(from), specifier)).replace(/\\/g, "/");
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`, `${base}/index.tsx`]) if (files.has(candidate)) return candidate;
  return null;
}

// The loops of a graph: each strongly connected set of two nodes or more, sorted.
function loops(edges: Map<string, Set<string>>): string[][] {
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const found: string[][] = [];
  let next = 0;
  const visit = (node: string) => {
    index.set(node, next);
    low.set(node, next++);
    stack.push(node);
    onStack.add(node);
    for (const to of edges.get(node) ?? []) {
      if (!index.has(to)) {
        visit(to);
        low.set(node, Math.min(low.get(node)!, low.get(to)!));
      } else if (onStack.has(to)) low.set(node, Math.min(low.get(node)!, index.get(to)!));
    }
    if (low.get(node) === index.get(node)) {
      const group: string[] = [];
      let member: string;
      do {
        member = stack.pop()!;
        onStack.delete(member);
        group.push(member);
      } while (member !== node);
      if (group.length > 1) found.push(group.sort());
    }
  };
  for (const node of [...edges.keys()].sort()) if (!index.has(node)) visit(node);
  return found.sort((a, b) => a[0].localeCompare(b[0]));
}

// What breaks the floors in a set of sources (paths from src/, with their text; styles and
// dictionaries only by their names, their text unread).
function floorProblems(sources: ReadonlyMap<string, string>): string[] {
  const files = new Set(sources.keys());
  const problems: string[] = [];
  const rooms = new Map<string, Set<string>>();
  const fileEdges = new Map<string, Set<string>>();
  for (const [path, text] of sources) {
    if (isAsset(path)) continue;
    const floor = floorOf(path);
    if (floor === undefined) {
      problems.push(`${path}: on no floor`);
      continue;
    }
    for (const specifier of specifiers(path, text)) {
      const target = resolve(path, specifier, files);
      if (!target) continue;
      const targetFloor = floorOf(target);
      if (targetFloor !== undefined && targetFloor > floor) problems.push(`${path} -> ${target}: up from floor ${floor} to ${targetFloor}`);
      if (isScreen(path) && isScreen(target) && roomOf(path) !== roomOf(target)) problems.push(`${path} -> ${target}: from one screen folder into another`);
      if (!fileEdges.has(path)) fileEdges.set(path, new Set());
      fileEdges.get(path)!.add(target);
      const [a, b] = [roomOf(path), roomOf(target)];
      if (a === b) continue;
      if (!rooms.has(a)) rooms.set(a, new Set());
      rooms.get(a)!.add(b);
    }
  }
  for (const group of loops(rooms)) problems.push(`folders import each other: ${group.join(", ")}`);
  for (const group of loops(fileEdges)) problems.push(`files import each other: ${group.join(", ")}`);
  return problems;
}

const SRC = fileURLToPath(new URL(".", import.meta.url));
function pageSources(): Map<string, string> {
  const out = new Map<string, string>();
  const walk = (dir: string) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      const rel = relative(SRC, path).replace(/\\/g, "/");
      // The tests' own helpers and every test sit above the page.
      if (entry.isDirectory()) {
        if (rel !== "test") walk(path);
      } else if (/\.tsx?$/.test(entry.name) && !/\.(test|bench)\.tsx?$/.test(entry.name) && !entry.name.endsWith(".d.ts")) out.set(rel, readFileSync(path, "utf8"));
      else if (isAsset(rel)) out.set(rel, "");
    }
  };
  walk(SRC);
  return out;
}

describe("the page's floors", () => {
  it("hold for every file of the page", () => {
    const sources = pageSources();
    expect(sources.size).toBeGreaterThan(200);
    expect(floorProblems(sources)).toEqual([]);
  });

  // Two areas, one of them in subfolders with styles of its own, which the frame puts together.
  const clean = new Map([
    ["ipc/records.ts", "export type A = 1;"],
    ["components/Button.tsx", 'import type { A } from "../ipc/records";'],
    ["shared/model.ts", 'import "../components/Button";'],
    ["screens/a/A.tsx", 'import { m } from "../../shared/model"; import { Part } from "./parts/Part"; import "./a.css";'],
    ["screens/a/parts/Part.tsx", 'import type { A } from "../../../ipc/records"; import "../a.css";'],
    ["screens/a/a.css", ""],
    ["screens/b/B.tsx", 'export * from "../../components/Button"; const M = () => import("../../shared/model");'],
    ["layout/Frame.tsx", 'import "../screens/a/A"; const B = () => import("../screens/b/B"); import "./frame.css";'],
    ["layout/frame.css", ""],
  ]);

  it("take a house that keeps them", () => {
    expect(floorProblems(clean)).toEqual([]);
  });

  it.each<[string, Array<[string, string]>, string[]]>([
    [
      "two screen folders that import each other, the way back by a lazy import",
      [
        ["screens/a/A.tsx", 'import { B } from "../b/B";'],
        ["screens/b/B.tsx", 'export * from "../../components/Button"; const A = () => import("../a/A");'],
      ],
      [
        "screens/a/A.tsx -> screens/b/B.tsx: from one screen folder into another",
        "screens/b/B.tsx -> screens/a/A.tsx: from one screen folder into another",
        "folders import each other: screens/a, screens/b",
        "files import each other: screens/a/A.tsx, screens/b/B.tsx",
      ],
    ],
    // One way only, with no loop: an area that shows another's dialog takes it from the frame.
    ...(
      [
        ["by a static import", "screens/b/B.tsx", 'import { Part } from "../a/parts/Part";', "screens/a/parts/Part.tsx"],
        ["by a lazy import from a subfolder", "screens/a/parts/Part.tsx", 'const B = () => import("../../b/B");', "screens/b/B.tsx"],
        ["by a type alone", "screens/b/B.tsx", 'import type { Part } from "../a/parts/Part";', "screens/a/parts/Part.tsx"],
        ["by a re-export", "screens/b/B.tsx", 'export { Part } from "../a/parts/Part";', "screens/a/parts/Part.tsx"],
        ["by its styles", "screens/b/B.tsx", 'import "../a/a.css";', "screens/a/a.css"],
      ] as const
    ).map(([how, from, text, to]): [string, Array<[string, string]>, string[]] => [
      `a screen folder that takes from another ${how}`,
      [[from, text]],
      [`${from} -> ${to}: from one screen folder into another`],
    ]),
    [
      "a shared model that takes a screen's styles",
      [["shared/model.ts", 'import "../screens/a/a.css";']],
      ["shared/model.ts -> screens/a/a.css: up from floor 2 to 3", "folders import each other: screens/a, shared"],
    ],
    [
      "a loop of three folders round one floor",
      [
        ["components/Button.tsx", 'import "../stores/s";'],
        ["stores/s.ts", 'import "../i18n/t";'],
        ["i18n/t.ts", 'import { Button } from "../components";'],
        ["components/index.ts", 'export { Button } from "./Button";'],
      ],
      ["folders import each other: components, i18n, stores", "files import each other: components/Button.tsx, components/index.ts, i18n/t.ts, stores/s.ts"],
    ],
    [
      "two files of one folder that import each other",
      [
        ["components/Menu.tsx", 'import type { Look } from "./MenuPopup";'],
        ["components/MenuPopup.tsx", 'import { look } from "./Menu";'],
      ],
      ["files import each other: components/Menu.tsx, components/MenuPopup.tsx"],
    ],
    ["a store that takes a screen's type", [["stores/draft.ts", 'import type { Form } from "../screens/a/A";']], ["stores/draft.ts -> screens/a/A.tsx: up from floor 1 to 3"]],
    [
      "a screen that takes the frame's hook, which closes a loop as well",
      [["screens/b/B.tsx", 'import { useFrame } from "../../layout/Frame";']],
      [
        "screens/b/B.tsx -> layout/Frame.tsx: up from floor 3 to 4",
        "folders import each other: layout, screens/b",
        "files import each other: layout/Frame.tsx, screens/b/B.tsx",
      ],
    ],
    ["a file on no floor", [["helpers/x.ts", "export {};"]], ["helpers/x.ts: on no floor"]],
  ])("refuse %s", (_name, changed, expected) => {
    expect(floorProblems(new Map([...clean, ...changed]))).toEqual(expected);
  });
});
