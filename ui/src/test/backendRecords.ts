import ts from "typescript";

// One record of the backend's shared types (types/*.h): its JSON keys in order, and which of them
// are optional (std::optional members, sent as null when empty).
export interface BackendRecord {
  name: string;
  keys: string[];
  optional: Set<string>;
}

const STRUCT = /struct (\w+)(?: : (\w+))? \{\n([\s\S]*?)\n\};/g;
const RECORD = /struct Record<(\w+)> \{([\s\S]*?)\n\};/g;
const BASE_FIELDS = /json::fields_of<(\w+), (\w+)>\(\)/;
const FIELD = /json::field\("(\w+)",\s*(?:"\w+",\s*)?&(\w+)::(\w+)\)/g;
const MEMBER = /^\s+(.+?)\s+(\w+)(?:\s*=\s*[^;]+|\{\})?;/;

// Reads every `Record<R>` field list of a header, with the member types of R's struct.
export function parseBackendRecords(header: string): BackendRecord[] {
  const members = new Map<string, Map<string, string>>();
  for (const [, name, base, body] of header.matchAll(STRUCT)) {
    if (name === "Record") continue;
    const types = new Map<string, string>(base ? members.get(base) : undefined);
    // Long declarations wrap after a template argument list or after "=".
    for (const line of body.replace(/>\n\s+/g, "> ").replace(/=\n\s+/g, "= ").split("\n")) {
      const m = line.replace(/\/\/.*$/, "").match(MEMBER);
      if (m) types.set(m[2], m[1]);
    }
    members.set(name, types);
  }
  const records: BackendRecord[] = [];
  for (const [, name, body] of header.matchAll(RECORD)) {
    const types = members.get(name);
    if (!types) throw new Error(`no struct for Record<${name}>`);
    const keys: string[] = [];
    const optional = new Set<string>();
    // A record that adds members to another lists the other's fields first.
    const based = body.match(BASE_FIELDS);
    if (based) {
      const baseRecord = records.find((r) => r.name === based[1]);
      if (!baseRecord || based[2] !== name) throw new Error(`Record<${name}>: no earlier record ${based[1]} to start from`);
      keys.push(...baseRecord.keys);
      for (const key of baseRecord.optional) optional.add(key);
    }
    for (const [, key, owner, member] of body.matchAll(FIELD)) {
      if (owner !== name) throw new Error(`Record<${name}> lists a member of ${owner}`);
      const type = types.get(member);
      if (!type) throw new Error(`Record<${name}>: no member ${member}`);
      keys.push(key);
      if (type.startsWith("std::optional<")) optional.add(key);
    }
    if (keys.length === 0) throw new Error(`Record<${name}> has no field`);
    records.push({ name, keys, optional });
  }
  return records;
}

// The page's view of the same record: the interface's keys in order, and which admit null.
export interface PageRecord {
  keys: string[];
  nullable: Set<string>;
}

export function pageRecords(file: string): Map<string, PageRecord> {
  const program = ts.createProgram([file], { strict: true, noEmit: true, skipLibCheck: true, types: [] });
  const checker = program.getTypeChecker();
  const source = program.getSourceFile(file);
  if (!source) throw new Error(`cannot read ${file}`);
  const out = new Map<string, PageRecord>();
  for (const statement of source.statements) {
    if (!ts.isInterfaceDeclaration(statement)) continue;
    // An interface that extends another has the other's keys first.
    const base = statement.heritageClauses?.flatMap((clause) => clause.types)[0]?.expression;
    const inherited = base && ts.isIdentifier(base) ? out.get(base.text) : undefined;
    const keys: string[] = [...(inherited?.keys ?? [])];
    const nullable = new Set<string>(inherited?.nullable);
    for (const member of statement.members) {
      if (!ts.isPropertySignature(member) || !member.name || !ts.isIdentifier(member.name)) continue;
      keys.push(member.name.text);
      const type = checker.getTypeAtLocation(member);
      const parts = type.isUnion() ? type.types : [type];
      if (parts.some((t) => t.flags & ts.TypeFlags.Null)) nullable.add(member.name.text);
    }
    out.set(statement.name.text, { keys, nullable });
  }
  return out;
}

// Every difference between a backend record and the interface of the same name.
export function recordMismatches(backend: readonly BackendRecord[], page: Map<string, PageRecord>): string[] {
  const problems: string[] = [];
  for (const record of backend) {
    const mine = page.get(record.name);
    if (!mine) {
      problems.push(`${record.name}: no interface`);
      continue;
    }
    if (mine.keys.join(",") !== record.keys.join(",")) problems.push(`${record.name}: keys ${mine.keys.join(",")} instead of ${record.keys.join(",")}`);
    for (const key of record.keys) {
      if (!mine.keys.includes(key)) continue;
      if (record.optional.has(key) && !mine.nullable.has(key)) problems.push(`${record.name}.${key}: may be null`);
      if (!record.optional.has(key) && mine.nullable.has(key)) problems.push(`${record.name}.${key}: is never null`);
    }
  }
  return problems;
}
