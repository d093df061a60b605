import ts from "typescript";

// One record of the backend's shared types (types/*.h): its JSON keys in order, and which of them
// are optional (std::optional members, sent as null when empty).
export interface BackendRecord {
  name: string;
  keys: string[];
  optional: Set<string>;
}

const STRUCT = /struct (\w+) \{\n([\s\S]*?)\n\};/g;
const RECORD = /struct Record<(\w+)> \{([\s\S]*?)\n\};/g;
const FIELD = /json::field\("(\w+)",\s*(?:"\w+",\s*)?&(\w+)::(\w+)\)/g;
const MEMBER = /^\s+(.+?)\s+(\w+)(?:\s*=\s*[^;]+|\{\})?;/;

// Reads every `Record<R>` field list of a header, with the member types of R's struct.
export function parseBackendRecords(header: string): BackendRecord[] {
  const members = new Map<string, Map<string, string>>();
  for (const [, name, body] of header.matchAll(STRUCT)) {
    if (name === "Record") continue;
    const types = new Map<string, string>();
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
    const keys: string[] = [];
    const nullable = new Set<string>();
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
