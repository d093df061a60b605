// @vitest-environment node
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { pageRecords, parseBackendRecords, recordMismatches, type PageRecord } from "../test/backendRecords";

const TYPES = fileURLToPath(new URL("../../../types/", import.meta.url));
const RECORDS = fileURLToPath(new URL("./records.ts", import.meta.url));

const HEADER = `
// One row.
struct Row {
  std::int64_t id = 0;
  std::optional<std::string>
      last_seen;  // wrapped like long declarations are
  bool active = false;
};
template <>
struct Record<Row> {
  static constexpr std::string_view name = "Row";
  static constexpr auto fields = std::tuple{json::field("id", &Row::id), json::field("last_seen", "seen", &Row::last_seen),
                                            json::field("active", &Row::active)};
};`;

const page = (keys: string[], nullable: string[] = []): Map<string, PageRecord> => new Map([["Row", { keys, nullable: new Set(nullable) }]]);

describe("the backend record reader", () => {
  it("reads each record's keys in order and its optional members, across wrapped lines and aliases", () => {
    expect(parseBackendRecords(HEADER)).toEqual([{ name: "Row", keys: ["id", "last_seen", "active"], optional: new Set(["last_seen"]) }]);
  });

  it("starts a record that adds members to another with the other's keys", () => {
    const derived = `${HEADER}
struct RowReply : Row {
  std::optional<std::string> note;
};
template <>
struct Record<RowReply> {
  static constexpr std::string_view name = "RowReply";
  static constexpr auto fields = std::tuple_cat(json::fields_of<Row, RowReply>(), std::tuple{json::field("note", &RowReply::note)});
};`;
    expect(parseBackendRecords(derived)[1]).toEqual({ name: "RowReply", keys: ["id", "last_seen", "active", "note"], optional: new Set(["last_seen", "note"]) });
  });

  it.each<[string, Map<string, PageRecord>, string[]]>([
    ["the same record", page(["id", "last_seen", "active"], ["last_seen"]), []],
    ["a renamed key", page(["id", "lastSeen", "active"], ["lastSeen"]), ["Row: keys id,lastSeen,active instead of id,last_seen,active"]],
    ["keys out of order", page(["id", "active", "last_seen"], ["last_seen"]), ["Row: keys id,active,last_seen instead of id,last_seen,active"]],
    ["an optional field typed as never null", page(["id", "last_seen", "active"]), ["Row.last_seen: may be null"]],
    ["a required field typed as nullable", page(["id", "last_seen", "active"], ["last_seen", "id"]), ["Row.id: is never null"]],
    ["no interface at all", new Map(), ["Row: no interface"]],
  ])("reports %s", (_label, mine, problems) => {
    expect(recordMismatches(parseBackendRecords(HEADER), mine)).toEqual(problems);
  });
});

describe("the page's records", () => {
  it("have the backend's keys, in order, null exactly where the backend may send null", () => {
    const headers = readdirSync(TYPES).filter((f) => f.endsWith(".h"));
    const backend = headers.flatMap((f) => {
      const text = readFileSync(join(TYPES, f), "utf8");
      return text.includes("struct Record<") && !f.startsWith("record") ? parseBackendRecords(text) : [];
    });
    expect(backend.map((r) => r.name)).toContain("PatientListItem");
    expect(recordMismatches(backend, pageRecords(RECORDS))).toEqual([]);
  });
});
