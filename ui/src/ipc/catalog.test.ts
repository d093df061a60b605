// @vitest-environment node
import { readdirSync } from "node:fs";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { catalogMismatches, commandMapUses, directUses, parseCatalog, readText, type CommandUse } from "../test/catalog";

const UI_SRC = fileURLToPath(new URL("..", import.meta.url));
const CATALOG = fileURLToPath(new URL("../../../src/commands/command_catalog.cpp", import.meta.url));
const COMMAND_MAP = fileURLToPath(new URL("./commands.ts", import.meta.url));

const FIXTURE = `
// a comment with {"not_a_command", {"x"}, R::Sync} in it
const CommandSpec kCatalog[] = {
    {"auto_update_enabled", {}, R::Sync, F::None, 1},
    {"get_patient", {"id"}, R::Async, F::Object, 5},
    {"get_concept_mentions", {"patientId", "conceptId", "limit"}, R::Async, F::Text, 6},
};`;

const use = (name: string, keys: string[] = []): CommandUse => ({ name, keys, where: "t" });

function pageSources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return entry.name === "test" ? [] : pageSources(path);
    return /\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

describe("the catalog reader", () => {
  it("reads each row's name and keys, and skips comments", () => {
    expect([...parseCatalog(FIXTURE)]).toEqual([
      ["auto_update_enabled", []],
      ["get_patient", ["id"]],
      ["get_concept_mentions", ["patientId", "conceptId", "limit"]],
    ]);
  });

  it.each([
    ["a text without rows", "const CommandSpec kCatalog[] = {};", "no command row"],
    ["a name listed twice", `{"a", {}, R::Sync}, {"a", {"k"}, R::Sync},`, "listed twice"],
  ])("refuses %s", (_label, text, message) => {
    expect(() => parseCatalog(text)).toThrow(message);
  });

  it.each<[string, CommandUse[], string[]]>([
    ["known names and keys", [use("get_patient", ["id"]), use("auto_update_enabled"), use("get_concept_mentions", ["limit", "patientId"])], []],
    ["a misspelt name", [use("get_patients", ["id"])], ["t: unknown command get_patients"]],
    ["a snake_case key where the backend reads camelCase", [use("get_concept_mentions", ["patient_id", "conceptId"])], ["t: get_concept_mentions has no argument patient_id"]],
    ["a key sent to a command without arguments", [use("auto_update_enabled", ["id"])], ["t: auto_update_enabled has no argument id"]],
  ])("reports %s", (_label, uses, problems) => {
    expect(catalogMismatches(parseCatalog(FIXTURE), uses)).toEqual(problems);
  });

  it("reports a key the catalog lists but the use leaves out, when the use must be complete", () => {
    const uses = [use("get_concept_mentions", ["patientId", "conceptId"]), use("get_patient", ["id"])];
    expect(catalogMismatches(parseCatalog(FIXTURE), uses)).toEqual([]);
    expect(catalogMismatches(parseCatalog(FIXTURE), uses, { complete: true })).toEqual(["t: get_concept_mentions lacks argument limit"]);
  });
});

describe("the page's commands", () => {
  const catalog = parseCatalog(readText(CATALOG));

  it("are catalog commands with exactly the catalog's keys in the typed command map", () => {
    const uses = commandMapUses(COMMAND_MAP);
    expect(uses.map((u) => u.name)).toContain("get_patient");
    expect(uses.find((u) => u.name === "get_concept_mentions")?.keys).toEqual(["patientId", "conceptId", "limit"]);
    expect(catalogMismatches(catalog, uses, { complete: true })).toEqual([]);
  });

  it("are catalog commands with catalog keys wherever a screen names one directly", () => {
    const uses = pageSources(UI_SRC).flatMap((path) => directUses(relative(UI_SRC, path), readText(path)));
    expect(uses.some((u) => u.name === "unlock_database" && u.keys.includes("password"))).toBe(true);
    expect(catalogMismatches(catalog, uses)).toEqual([]);
  });

  it("finds literal command names and inline keys in a source text", () => {
    const text = `
      await rawInvoke("unlock_database", { password });
      call("get_patient", { id: parseNumericId(id), ...extra });
      bridge.invoke("plugin:event|listen", { event });
      invokeCommand(name, { id });`;
    expect(directUses("x.ts", text).map(({ name, keys }) => [name, keys])).toEqual([
      ["unlock_database", ["password"]],
      ["get_patient", ["id"]],
    ]);
  });
});
