#!/usr/bin/env node
// Writes web/src/native/api.gen.ts from the command table (src/dispatch/commands.json): one typed
// method per command and one `on…` method per event, so the pages and the dispatcher always agree
// on names, keys and types. Run with no arguments from anywhere; the options exist for tests:
//   --table <commands.json> --out <api.gen.ts> --records <records.ts>
// Any fault in the table stops the build with a message that names the row.
import { readFileSync, writeFileSync, mkdirSync, existsSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { parseArgs } from "node:util";

const top = resolve(import.meta.dirname, "..");

// Parameter names that would not compile as plain identifiers.
const RESERVED = new Set(
  ("break case catch class const continue debugger default delete do else enum export extends " +
    "false finally for function if import in instanceof new null return super switch this throw " +
    "true try typeof var void while with yield let static implements interface package private " +
    "protected public await arguments eval bytes handler")
    .split(" "),
);
// Members that index.ts defines itself; a command or event may not take their names.
const TAKEN = new Set(["native", "window", "relaunch", "openExternal"]);

const SCALARS = {
  text: "string",
  flag: "boolean",
  int: "number",
  uint: "number",
  port: "number",
  json: "unknown",
  texts: "string[]",
};
const RECORD = /^[A-Z][A-Za-z0-9]*$/;
const IDENT = /^[A-Za-z_$][A-Za-z0-9_$]*$/;

class TableError extends Error {}

function fail(where, message) {
  throw new TableError(`${where}: ${message}`);
}

function camelCase(name) {
  return name.replace(/_([a-z0-9])/g, (_, c) => c.toUpperCase());
}

// The TypeScript type for a table type; record names are collected for the import line.
function tsType(type, where, records) {
  if (typeof type !== "string") fail(where, `type must be a string, got ${JSON.stringify(type)}`);
  if (Object.hasOwn(SCALARS, type)) return SCALARS[type];
  const list = type.startsWith("list:");
  const name = list ? type.slice(5) : type;
  if (!RECORD.test(name)) fail(where, `unknown type "${type}"`);
  records.add(name);
  return list ? `${name}[]` : name;
}

function paramName(key) {
  const base = IDENT.test(key) ? key : key.replace(/[^A-Za-z0-9_$]/g, "_").replace(/^(\d)/, "_$1");
  return RESERVED.has(base) ? `${base}_` : base;
}

function propertyName(key) {
  return IDENT.test(key) ? key : JSON.stringify(key);
}

// Parameters keep table order; `?` only where every later parameter may be left out as well,
// since TypeScript allows no required parameter after an optional one.
function renderParams(params) {
  let tailOptional = true;
  const out = [];
  for (let i = params.length - 1; i >= 0; i--) {
    const p = params[i];
    tailOptional = tailOptional && p.optional;
    if (!p.optional) out.unshift(`${p.name}: ${p.type}`);
    else if (tailOptional) out.unshift(`${p.name}?: ${p.nullable ? `${p.type} | null` : p.type}`);
    else out.unshift(`${p.name}: ${p.type}${p.nullable ? " | null" : ""} | undefined`);
  }
  return out.join(", ");
}

function checkKeys(row, where, allowed) {
  for (const k of Object.keys(row)) if (!allowed.includes(k)) fail(where, `unknown key "${k}"`);
}

function commandMethod(row, index, records, names) {
  const where = `commands[${index}]${typeof row?.name === "string" ? ` (${row.name})` : ""}`;
  if (typeof row !== "object" || row === null) fail(where, "a row must be an object");
  checkKeys(row, where, ["name", "args", "runs", "method", "payload", "answer", "headers"]);
  if (typeof row.name !== "string" || !/^[a-z][a-z0-9_]*$/.test(row.name))
    fail(where, "name must be lower-case words joined by underscores");
  if (row.method === null) return null;
  const method = row.method === undefined ? camelCase(row.name) : row.method;
  if (typeof method !== "string" || !IDENT.test(method)) fail(where, `bad method name ${JSON.stringify(method)}`);
  if (TAKEN.has(method) || names.has(method)) fail(where, `method name "${method}" is already taken`);
  names.add(method);
  if (row.payload !== undefined && row.payload !== "bytes") fail(where, `payload must be "bytes"`);
  if (row.answer !== undefined && row.answer !== "bytes") fail(where, `answer must be "bytes"`);
  const args = row.args ?? [];
  if (!Array.isArray(args)) fail(where, "args must be a list");
  const headers = row.headers ?? [];
  if (!Array.isArray(headers)) fail(where, "headers must be a list");

  const params = [];
  const seen = new Set();
  const addParam = (key, p) => {
    if (seen.has(p.name)) fail(where, `two parameters named "${p.name}"`);
    seen.add(p.name);
    params.push(p);
  };
  let call;
  if (row.payload === "bytes") {
    // Upload: (first header's value, bytes, the other headers' values); no JSON arguments.
    if (args.length > 0) fail(where, "a bytes payload carries no JSON arguments");
    if (headers.length === 0) fail(where, "a bytes payload needs at least the file-name header");
    const sets = [];
    headers.forEach((h, i) => {
      const hw = `${where} headers[${i}]`;
      if (typeof h !== "object" || h === null) fail(hw, "a header must be an object");
      checkKeys(h, hw, ["name", "key", "type", "optional"]);
      if (typeof h.name !== "string" || !/^[a-z0-9-]+$/.test(h.name)) fail(hw, "bad header name");
      if (typeof h.key !== "string" || h.key === "") fail(hw, "key must be a non-empty string");
      if (h.type !== "text" && h.type !== "flag") fail(hw, `header type must be "text" or "flag"`);
      // A flag header is sent only when true, so leaving it out means false.
      const optional = h.type === "flag" || h.optional === true;
      const name = paramName(h.key);
      addParam(h.key, { name, type: SCALARS[h.type], optional, nullable: false });
      if (i === 0) addParam("bytes", { name: "bytes", type: "ArrayBuffer | Uint8Array", optional: false, nullable: false });
      const header = JSON.stringify(h.name);
      if (h.type === "flag") sets.push(`${name} === true ? { ${header}: "1" } : {}`);
      else if (optional) sets.push(`${name} == null ? {} : { ${header}: encodeURIComponent(${name}) }`);
      else sets.push(`{ ${header}: encodeURIComponent(${name}) }`);
    });
    const headerObject = sets.length === 1 ? sets[0] : `{ ${sets.map((s) => `...(${s})`).join(", ")} }`;
    call = `invokeBytes(${JSON.stringify(row.name)}, bytes, ${headerObject})`;
  } else {
    if (headers.length > 0) fail(where, "headers go with a bytes payload only");
    const members = [];
    args.forEach((a, i) => {
      const aw = `${where} args[${i}]`;
      if (typeof a !== "object" || a === null) fail(aw, "an argument must be an object");
      checkKeys(a, aw, ["key", "type", "optional"]);
      if (typeof a.key !== "string" || a.key === "") fail(aw, "key must be a non-empty string");
      if (a.optional !== undefined && typeof a.optional !== "boolean") fail(aw, "optional must be true or false");
      const name = paramName(a.key);
      const optional = a.optional === true;
      addParam(a.key, { name, type: tsType(a.type, aw, records), optional, nullable: true });
      const value = optional ? `${name} ?? null` : name;
      members.push(name === propertyName(a.key) && !optional ? name : `${propertyName(a.key)}: ${value}`);
    });
    const object = members.length > 0 ? `{ ${members.join(", ")} }` : "{}";
    call = `invoke(${JSON.stringify(row.name)}, ${object})`;
  }
  const result = row.answer === "bytes" ? "ArrayBuffer" : "unknown";
  if (row.answer === "bytes") call = `expectBytes(${call})`;
  return `  ${method}: (${renderParams(params)}): Promise<${result}> =>\n    ${call},`;
}

function eventMethod(row, index, records, names) {
  const where = `events[${index}]${typeof row?.event === "string" ? ` (${row.event})` : ""}`;
  if (typeof row !== "object" || row === null) fail(where, "a row must be an object");
  checkKeys(row, where, ["method", "event", "payload"]);
  if (typeof row.event !== "string" || row.event === "") fail(where, "event must be a non-empty string");
  if (typeof row.method !== "string" || !/^on[A-Z][A-Za-z0-9]*$/.test(row.method))
    fail(where, `method must be "on" and a capitalised name, got ${JSON.stringify(row.method)}`);
  if (TAKEN.has(row.method) || names.has(row.method)) fail(where, `method name "${row.method}" is already taken`);
  names.add(row.method);
  const event = JSON.stringify(row.event);
  // "payload": null — the handler is called with no argument whatever the event carries.
  if (row.payload === null)
    return `  ${row.method}: (handler: () => void): Promise<Unlisten> =>\n    listen(${event}, () => handler()),`;
  const type = row.payload === undefined ? "unknown" : tsType(row.payload, `${where} payload`, records);
  return `  ${row.method}: (handler: (payload: ${type}) => void): Promise<Unlisten> =>\n    listen<${type}>(${event}, handler),`;
}

// The record types that records.ts exports, so that a table row naming a missing one fails here
// rather than only in the type check (Vite drops type imports without looking).
function exportedTypes(recordsFile) {
  if (!existsSync(recordsFile)) return new Set();
  const text = readFileSync(recordsFile, "utf8");
  return new Set([...text.matchAll(/export\s+(?:type|interface)\s+([A-Za-z0-9_$]+)/g)].map((m) => m[1]));
}

export function generate(table, recordsFile) {
  if (typeof table !== "object" || table === null || Array.isArray(table)) fail("table", "must be a JSON object");
  if (!Array.isArray(table.commands)) fail("table", `"commands" must be a list`);
  const eventRows = table.events ?? [];
  if (!Array.isArray(eventRows)) fail("table", `"events" must be a list`);
  const records = new Set();
  const names = new Set();
  const commandNames = new Set();
  const commands = [];
  table.commands.forEach((row, i) => {
    if (commandNames.has(row?.name)) fail(`commands[${i}] (${row.name})`, "the name appears twice");
    commandNames.add(row?.name);
    const m = commandMethod(row, i, records, names);
    if (m !== null) commands.push(m);
  });
  const events = eventRows.map((row, i) => eventMethod(row, i, records, names));

  const have = exportedTypes(recordsFile);
  const missing = [...records].filter((r) => !have.has(r)).sort();
  if (missing.length > 0)
    fail("records", `add ${missing.join(", ")} to ${recordsFile} (the table names them as record types)`);

  // Import only what the methods use, so the file type-checks with noUnusedLocals.
  const body = commands.join("\n") + "\n" + events.join("\n");
  const used = ["expectBytes", "invoke", "invokeBytes", "listen"].filter((f) => new RegExp(`\\b${f}[(<]`).test(body));
  if (events.length > 0) used.push("type Unlisten");
  const lines = ["// Generated by scripts/gen-native-api.mjs from the command table (src/dispatch/commands.json); do not edit."];
  if (used.length > 0) lines.push(`import { ${used.join(", ")} } from "./bridge";`);
  if (records.size > 0) lines.push(`import type { ${[...records].sort().join(", ")} } from "./records";`);
  lines.push("", "export const commands = {", ...commands, "};", "", "export const events = {", ...events, "};", "");
  return lines.join("\n");
}

function main() {
  const { values } = parseArgs({
    options: {
      table: { type: "string", default: resolve(top, "src/dispatch/commands.json") },
      out: { type: "string", default: resolve(top, "web/src/native/api.gen.ts") },
      records: { type: "string" },
    },
  });
  const out = resolve(values.out);
  const recordsFile = resolve(values.records ?? resolve(dirname(out), "records.ts"));
  let table;
  try {
    table = JSON.parse(readFileSync(values.table, "utf8"));
  } catch (e) {
    console.error(`gen-native-api: cannot read ${values.table}: ${e.message}`);
    process.exit(1);
  }
  let text;
  try {
    text = generate(table, recordsFile);
  } catch (e) {
    if (!(e instanceof TableError)) throw e;
    console.error(`gen-native-api: ${values.table}: ${e.message}`);
    process.exit(1);
  }
  mkdirSync(dirname(out), { recursive: true });
  // Leave an unchanged file alone so that watchers and build stamps see no change.
  if (!existsSync(out) || readFileSync(out, "utf8") !== text) writeFileSync(out, text);
}

if (process.argv[1] && resolve(process.argv[1]) === resolve(import.meta.filename)) main();
