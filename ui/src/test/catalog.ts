import { readFileSync } from "node:fs";
import ts from "typescript";

// The backend's command catalog (src/commands/command_catalog.cpp): command name → its JSON argument keys.
export type Catalog = Map<string, readonly string[]>;

// One use of a command by the page: its name, the argument keys it sends, and where.
export interface CommandUse {
  name: string;
  keys: readonly string[];
  where: string;
}

const ROW = /\{\s*"([^"]+)"\s*,\s*\{([^{}]*)\}\s*,/g;
const KEY = /"([^"]+)"/g;

// Reads every `{"name", {"key", ...}, ...}` row of the catalog table. A text with no row, or a name
// listed twice, is refused so that a change of the table's layout cannot pass as an empty catalog.
export function parseCatalog(source: string): Catalog {
  const table = source.replace(/\/\/[^\n]*/g, "");
  const catalog: Catalog = new Map();
  for (const [, name, keys] of table.matchAll(ROW)) {
    if (catalog.has(name)) throw new Error(`command listed twice in the catalog: ${name}`);
    catalog.set(name, [...keys.matchAll(KEY)].map((m) => m[1]));
  }
  if (catalog.size === 0) throw new Error("no command row found in the catalog");
  return catalog;
}

// Every use whose name is not in the catalog, or that sends a key the catalog does not list; with
// `complete`, also every catalog key that the use does not declare (the backend refuses a call
// without a key it requires).
export function catalogMismatches(catalog: Catalog, uses: readonly CommandUse[], { complete = false } = {}): string[] {
  const problems: string[] = [];
  for (const use of uses) {
    const keys = catalog.get(use.name);
    if (!keys) {
      problems.push(`${use.where}: unknown command ${use.name}`);
      continue;
    }
    for (const key of use.keys) if (!keys.includes(key)) problems.push(`${use.where}: ${use.name} has no argument ${key}`);
    if (complete) for (const key of keys) if (!use.keys.includes(key)) problems.push(`${use.where}: ${use.name} lacks argument ${key}`);
  }
  return problems;
}

// The entries of the `Commands` interface of a command-map file: each name with the keys of its
// `args` type, resolved by the type checker (named types, intersections and Omit included).
export function commandMapUses(file: string): CommandUse[] {
  const program = ts.createProgram([file], { strict: true, noEmit: true, skipLibCheck: true, types: [] });
  const checker = program.getTypeChecker();
  const source = program.getSourceFile(file);
  if (!source) throw new Error(`cannot read ${file}`);
  const map = source.statements.find((s): s is ts.InterfaceDeclaration => ts.isInterfaceDeclaration(s) && s.name.text === "Commands");
  if (!map) throw new Error(`no Commands interface in ${file}`);
  const uses: CommandUse[] = [];
  for (const entry of checker.getPropertiesOfType(checker.getTypeAtLocation(map.name))) {
    const declaration = entry.valueDeclaration ?? entry.declarations?.[0];
    if (!declaration) throw new Error(`no declaration for ${entry.name}`);
    const args = checker.getTypeOfSymbolAtLocation(entry, declaration).getProperty("args");
    if (!args) throw new Error(`${entry.name} has no args`);
    const argsType = checker.getTypeOfSymbolAtLocation(args, declaration);
    uses.push({ name: entry.name, keys: checker.getPropertiesOfType(argsType).map((p) => p.name), where: `command map ${entry.name}` });
  }
  return uses;
}

// Callees that take a command name as their first argument.
const CALLERS = new Set(["invoke", "call", "invokeCommand", "rawInvoke"]);

// Every call in a source text whose first argument is a literal command name: the keys of an
// object literal second argument are the keys it sends (spread members are left to the type map).
// Names with a "plugin:" prefix go to the shell's plug-ins, not to the command catalog.
export function directUses(fileName: string, text: string): CommandUse[] {
  const source = ts.createSourceFile(fileName, text, ts.ScriptTarget.Latest, true);
  const uses: CommandUse[] = [];
  const visit = (node: ts.Node) => {
    if (ts.isCallExpression(node)) {
      const callee = node.expression;
      const calleeName = ts.isIdentifier(callee) ? callee.text : ts.isPropertyAccessExpression(callee) ? callee.name.text : "";
      const [first, second] = node.arguments;
      if (CALLERS.has(calleeName) && first && ts.isStringLiteralLike(first) && !first.text.startsWith("plugin:")) {
        const keys =
          second && ts.isObjectLiteralExpression(second)
            ? second.properties.flatMap((p) => (p.name && (ts.isIdentifier(p.name) || ts.isStringLiteralLike(p.name)) ? [p.name.text] : []))
            : [];
        const { line } = source.getLineAndCharacterOfPosition(node.getStart());
        uses.push({ name: first.text, keys, where: `${fileName}:${line + 1}` });
      }
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return uses;
}

export const readText = (path: string) => readFileSync(path, "utf8");
