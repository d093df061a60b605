// @vitest-environment node
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";
import { describe, expect, it } from "vitest";

const SRC = fileURLToPath(new URL("..", import.meta.url));

// The cache refresh of a write belongs to `invoke`, and a screen's pending state to
// useCommandMutation: outside ipc/, no file names the refresh helpers or builds a mutation itself.
const IPC_ONLY = new Set(["invalidateAfter", "refreshStale", "useMutation"]);

function writeProblems(fileName: string, text: string): string[] {
  const source = ts.createSourceFile(fileName, text, ts.ScriptTarget.Latest, true);
  const problems: string[] = [];
  const visit = (node: ts.Node) => {
    if (ts.isIdentifier(node) && IPC_ONLY.has(node.text)) {
      const { line } = source.getLineAndCharacterOfPosition(node.getStart());
      problems.push(`${fileName}:${line + 1}: ${node.text}`);
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return problems;
}

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return entry.name === "test" && dir === SRC ? [] : sources(path);
    return /\.tsx?$/.test(entry.name) && !/\.(test|bench)\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

describe("the page's writes", () => {
  it("go through invoke and useCommandMutation everywhere outside ipc/", () => {
    const files = sources(SRC).filter((path) => !relative(SRC, path).startsWith("ipc/"));
    expect(files.length).toBeGreaterThan(200);
    expect(files.flatMap((path) => writeProblems(relative(SRC, path), readFileSync(path, "utf8")))).toEqual([]);
  });

  it("refuse a screen that refreshes by hand or keeps its own mutation", () => {
    const screen = [
      'import { useMutation } from "@tanstack/react-query";',
      'import { invalidateAfter } from "../../ipc/useCommandMutation";',
      "// a comment may say invalidateAfter without harm",
      "export const save = () => invalidateAfter(client, 'update_session');",
    ].join("\n");
    expect(writeProblems("screens/x/X.tsx", screen)).toEqual(["screens/x/X.tsx:1: useMutation", "screens/x/X.tsx:2: invalidateAfter", "screens/x/X.tsx:4: invalidateAfter"]);
    expect(writeProblems("screens/x/Y.tsx", 'import { refreshStale } from "../../ipc/refresh";')).toEqual(["screens/x/Y.tsx:1: refreshStale"]);
    expect(writeProblems("screens/x/Z.tsx", 'import { useCommandMutation } from "../../ipc/useCommandMutation";')).toEqual([]);
  });
});
