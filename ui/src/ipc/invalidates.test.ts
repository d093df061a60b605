// @vitest-environment node
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { commandMapUses } from "../test/catalog";
import { invalidates } from "./commands";

const COMMAND_MAP = fileURLToPath(new URL("./commands.ts", import.meta.url));

// The names of the commands that only read, show or open: they change no stored data.
const READS = /^(get|list|check|count|search|preview|analyze|detect|read|prepare|open|pick|reveal|test|export)_|_scan_csv$|^(patient_has_portal_space|biometric_availability|auto_update_enabled|trigger_auth_flow)$/;

describe("the command table's refreshes", () => {
  it("names, for every command that changes stored data, what it refreshes", () => {
    const names = [...new Set(commandMapUses(COMMAND_MAP).map((use) => use.name))];
    expect(names.length).toBeGreaterThan(100);
    const missing = names.filter((name) => !READS.test(name) && !(name in invalidates));
    expect(missing).toEqual([]);
  });

  it("gives no reading command a refresh", () => {
    expect(Object.keys(invalidates).filter((name) => READS.test(name))).toEqual([]);
  });
});
