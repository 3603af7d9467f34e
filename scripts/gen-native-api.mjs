#!/usr/bin/env node
// The command table is one table file beside each area's code (src/<area>/commands.json), joined
// here. This script writes both sides of the contract from it:
// - web/src/native/api.gen.ts: one typed method per command and one `on…` method per event;
// - with --cpp <dir>: per area `commands/<area>.hpp` (one arguments struct per command and the
//   signature its body must have), `commands/bind.cpp` (the joined table's text, the record
//   decoders and the adapters that decode each call into its struct and call the body) and
//   `commands/events.hpp` (every declared event).
// So the pages, the dispatcher and the bodies always agree on names, keys and types: a key or
// type mistake in a body is a compile error. Run with no arguments from anywhere; the options
// exist for the build and for tests:
//   --src <dir with the area folders> or --table <commands.json> (repeatable), --out <api.gen.ts>,
//   --records <records.ts>, --cpp <dir>
// Any fault in a table stops the build with a message that names the row.
import { readFileSync, writeFileSync, mkdirSync, existsSync, readdirSync } from "node:fs";
import { basename, dirname, join, resolve } from "node:path";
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

const RUNS = ["inline", "sync", "task", "lane", "pool"];
const CPP_TYPE = /^[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)*$/;
// Who may receive an event: every window, or one window by its label.
const AUDIENCES = ["windows", "main", "splash"];

class TableError extends Error {}

function fail(where, message) {
  throw new TableError(`${where}: ${message}`);
}

// A shell facility's name: "plugin:", the facility, "|" and its command ("plugin:window|close").
const SHELL_NAME = /^plugin:([a-z][a-z0-9-]*)\|([a-z][a-z0-9_]*)$/;
// Who may call a command: every window, or those whose compiled capabilities grant its name.
const WINDOWS = ["all", "capabilities"];

// The C++ name of a command's body: the name itself, or for a shell facility its facility and
// command joined ("window_close").
function bodyName(name) {
  const shell = SHELL_NAME.exec(name);
  return shell ? `${shell[1].replace(/-/g, "_")}_${shell[2]}` : name;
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
  checkKeys(row, where, ["name", "args", "runs", "method", "payload", "answer", "headers", "state", "windows", "needs"]);
  if (!RUNS.includes(row.runs)) fail(where, `runs must be one of ${RUNS.join(", ")}`);
  if (row.state !== undefined && (typeof row.state !== "string" || !CPP_TYPE.test(row.state)))
    fail(where, `state must be a C++ type below hx, such as "live::LiveHub"`);
  if (row.runs === "lane" && row.state === undefined) fail(where, "a lane row names the state whose lane it runs on");
  const shell = typeof row.name === "string" && SHELL_NAME.test(row.name);
  if (typeof row.name !== "string" || !(shell || /^[a-z][a-z0-9_]*$/.test(row.name)))
    fail(where, 'name must be lower-case words joined by underscores, or a shell facility\'s "plugin:<facility>|<command>"');
  if (row.windows !== undefined && !WINDOWS.includes(row.windows)) fail(where, `windows must be one of ${WINDOWS.join(", ")}`);
  if (row.needs !== undefined && (typeof row.needs !== "string" || !/^[a-z][a-z0-9-]*$/.test(row.needs)))
    fail(where, "needs must name a shell facility, such as \"opener\"");
  if (shell && row.method === undefined) fail(where, "a shell facility's row names its method (or null)");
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
  checkKeys(row, where, ["method", "event", "payload", "to"]);
  if (typeof row.event !== "string" || row.event === "") fail(where, "event must be a non-empty string");
  if (row.to !== undefined && !AUDIENCES.includes(row.to)) fail(where, `to must be one of ${AUDIENCES.join(", ")}`);
  // An event no page listens to through nativeApi (the splash, the shell's own listeners).
  if (row.method === null) return null;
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
  const events = eventRows.map((row, i) => eventMethod(row, i, records, names)).filter((m) => m !== null);

  const have = exportedTypes(recordsFile);
  const missing = [...records].filter((r) => !have.has(r)).sort();
  if (missing.length > 0)
    fail("records", `add ${missing.join(", ")} to ${recordsFile} (the table names them as record types)`);

  // Import only what the methods use, so the file type-checks with noUnusedLocals.
  const body = commands.join("\n") + "\n" + events.join("\n");
  const used = ["expectBytes", "invoke", "invokeBytes", "listen"].filter((f) => new RegExp(`\\b${f}[(<]`).test(body));
  if (events.length > 0) used.push("type Unlisten");
  const lines = ["// Generated by scripts/gen-native-api.mjs from the command tables (src/*/commands.json); do not edit."];
  if (used.length > 0) lines.push(`import { ${used.join(", ")} } from "./bridge";`);
  if (records.size > 0) lines.push(`import type { ${[...records].sort().join(", ")} } from "./records";`);
  lines.push("", "export const commands = {", ...commands, "};", "", "export const events = {", ...events, "};", "");
  return lines.join("\n");
}

// ---- The C++ side ----

const CPP_RESERVED = new Set(
  ("alignas alignof and asm auto bool break case catch char class const constexpr continue default delete do " +
    "double else enum explicit export extern false float for friend goto if inline int long mutable namespace " +
    "new noexcept not nullptr operator or private protected public register return short signed sizeof static " +
    "struct switch template this throw true try typedef typeid typename union unsigned using virtual void " +
    "volatile while xor ctx state args")
    .split(" "),
);

function snakeCase(key) {
  const s = key.replace(/[^A-Za-z0-9_]/g, "_").replace(/([a-z0-9])([A-Z])/g, "$1_$2").toLowerCase();
  const id = /^\d/.test(s) ? `_${s}` : s;
  return CPP_RESERVED.has(id) ? `${id}_` : id;
}

function pascalCase(name) {
  return name.replace(/(^|[_:/.-]+)([a-z0-9])/g, (_, __, c) => c.toUpperCase());
}

// The C++ type of an argument and the expression that takes it out of the decoded call.
function cppArg(a, recordTypes, where) {
  const key = JSON.stringify(a.key);
  const opt = a.optional === true;
  const scalar = {
    text: ["std::string", `ctx.text(${key})`, `ctx.opt_text(${key})`],
    flag: ["bool", `ctx.flag(${key})`, `ctx.opt_flag(${key})`],
    int: ["int64_t", `ctx.integer(${key})`, `ctx.opt_integer(${key})`],
    uint: ["int64_t", `ctx.integer(${key})`, `ctx.opt_integer(${key})`],
    port: ["uint16_t", `static_cast<uint16_t>(ctx.integer(${key}))`,
      `[&]() -> std::optional<uint16_t> {
          auto p = ctx.opt_integer(${key});
          if (!p) return std::nullopt;
          return static_cast<uint16_t>(*p);
        }()`],
    texts: ["std::vector<std::string>", `ctx.texts(${key})`, `ctx.opt_texts(${key})`],
  }[a.type];
  // A JSON value is null when it was left out, optional or not.
  if (a.type === "json") return { type: "Json", get: `ctx.json(${key})` };
  if (scalar) return opt ? { type: `std::optional<${scalar[0]}>`, get: scalar[2] } : { type: scalar[0], get: scalar[1] };
  const list = a.type.startsWith("list:");
  const name = list ? a.type.slice(5) : a.type;
  const t = recordTypes.get(name);
  if (!t) fail(where, `the record type ${name} has no C++ reader: add it to "records" in its area's table`);
  if (list) {
    const get = `ctx.record_list<${t}>(${key})`;
    return opt ? { type: `std::optional<std::vector<${t}>>`, get: `ctx.opt_record_list<${t}>(${key})` } : { type: `std::vector<${t}>`, get };
  }
  return opt ? { type: `std::optional<${t}>`, get: `ctx.opt_record_copy<${t}>(${key})` } : { type: t, get: `ctx.record<${t}>(${key})` };
}

function cppHeaderArg(h) {
  const name = JSON.stringify(h.name);
  // A flag header means yes only as "1"; a text header is the raw (still percent-encoded) value.
  if (h.type === "flag") return { type: "bool", get: `ctx.header(${name}) == std::optional<std::string>("1")` };
  return { type: "std::optional<std::string>", get: `ctx.header(${name})` };
}

// One area's commands: the struct and the body declaration of each, and the adapter that binds it.
function cppArea(area, table, recordTypes) {
  const ns = `hx::${area}::cmd`;
  const decls = [];
  const binds = [];
  const bodies = new Set();
  for (const row of table.commands) {
    const where = `${area}: ${row.name}`;
    const fn = bodyName(row.name);
    if (bodies.has(fn)) fail(where, `two rows give the body ${fn}`);
    bodies.add(fn);
    const structName = `${pascalCase(fn)}Args`;
    const fields = [];
    if (row.payload === "bytes") for (const h of row.headers ?? []) fields.push({ id: snakeCase(h.key), ...cppHeaderArg(h) });
    else for (const a of row.args ?? []) fields.push({ id: snakeCase(a.key), ...cppArg(a, recordTypes, where) });
    const ids = new Set();
    for (const f of fields) {
      if (ids.has(f.id)) fail(where, `two arguments give the C++ member "${f.id}"`);
      ids.add(f.id);
    }
    const task = row.runs === "task" || row.runs === "lane";
    const result = task ? "Task<Result>" : "Result";
    const state = row.state ? `::hx::${row.state}` : null;
    const params = ["Ctx& ctx"];
    if (state) params.push(`${state}& state`);
    if (fields.length > 0) params.push(`const ${structName}& args`);
    const who = row.windows === "capabilities" ? ", for the windows whose capabilities grant it" : "";
    const needs = row.needs ? `, present when the shell has its ${row.needs} facility` : "";
    const doc = `// ${row.name}: runs ${row.runs}${state ? `, works on ${row.state}` : ""}${who}${needs}.`;
    if (fields.length > 0) {
      decls.push(`${doc}\nstruct ${structName} {\n${fields.map((f) => `  ${f.type} ${f.id};`).join("\n")}\n};`);
    } else decls.push(doc);
    decls.push(`${result} ${fn}(${params.join(", ")});\n`);

    const body = [];
    const ret = task ? "co_return" : "return";
    if (state) {
      body.push(`    auto state = managed<${state}>(ctx, "state");`);
      body.push(`    if (!state) ${ret} fail(std::move(state.error()));`);
    }
    if (fields.length > 0)
      body.push(`    const ${ns}::${structName} args{\n${fields.map((f) => `        ${f.get},`).join("\n")}\n    };`);
    const callArgs = ["ctx"];
    if (state) callArgs.push("**state");
    if (fields.length > 0) callArgs.push("args");
    // The adapter's frame keeps the state and the arguments alive while a task body runs.
    const call = `${ns}::${fn}(${callArgs.join(", ")})`;
    body.push(task ? `    co_return co_await ${call};` : `    return ${call};`);
    const bind = row.runs === "lane" ? "bind_lane" : task ? "bind_task" : "bind";
    const lane = row.runs === "lane" ? `, lane_of<${state}>` : "";
    binds.push(`  c.${bind}(${JSON.stringify(row.name)}, [](Ctx& ctx) -> ${result} {\n${body.join("\n")}\n  }${lane});`);
  }
  const includes = ["dispatch/dispatch.hpp", ...(table.includes ?? [])];
  const header = [
    `// Generated by scripts/gen-native-api.mjs from src/${area}/commands.json; do not edit.`,
    `// The arguments of each ${area} command and the signature its body in src/${area}/commands.cpp must have.`,
    "#pragma once",
    ...includes.map((h) => `#include "${h}"`),
    "",
    `namespace ${ns} {`,
    "",
    ...decls,
    `}  // namespace ${ns}`,
    "",
  ].join("\n");
  return { header, binds };
}

function eventConstant(event) {
  return `k${pascalCase(event.replace("://", "_"))}`;
}

function cppEvents(rows) {
  const lines = [
    "// Generated by scripts/gen-native-api.mjs from the command tables (src/*/commands.json); do not edit.",
    "// Every event the core sends: its name and who may receive it. Send them through hx::publish.",
    "#pragma once",
    '#include "app/event.hpp"',
    "",
    "namespace hx::events {",
    "",
  ];
  const audience = { windows: "Audience::windows", main: "Audience::main", splash: "Audience::splash" };
  for (const row of rows) {
    const payload = row.payload === undefined ? "any JSON" : row.payload === null ? "nothing pages read" : row.payload;
    lines.push(`// ${row.event}: ${payload}, to ${row.to ?? "windows"}.`);
    lines.push(`inline constexpr Event ${eventConstant(row.event)}{${JSON.stringify(row.event)}, ${audience[row.to ?? "windows"]}};`);
  }
  lines.push("", "}  // namespace hx::events", "");
  return lines.join("\n");
}

// The C++ outputs for the tables by area, as { file name: text }.
export function generateCpp(areas) {
  const recordTypes = new Map();
  const records = [];
  for (const [area, table] of areas) {
    for (const [i, r] of (table.records ?? []).entries()) {
      const where = `${area}: records[${i}]`;
      if (typeof r !== "object" || r === null) fail(where, "a record must be an object");
      checkKeys(r, where, ["name", "type", "read"]);
      if (!RECORD.test(r.name ?? "")) fail(where, "name must be a capitalised record name");
      if (!CPP_TYPE.test(r.type ?? "") || !CPP_TYPE.test(r.read ?? "")) fail(where, "type and read must be C++ names below hx");
      if (recordTypes.has(r.name)) fail(where, `the record ${r.name} is read twice`);
      recordTypes.set(r.name, `::hx::${r.type}`);
      records.push(r);
    }
  }
  const out = {};
  const binds = [];
  const includes = [];
  for (const [area, table] of areas) {
    if (table.commands.length === 0) continue;
    const one = cppArea(area, table, recordTypes);
    out[`commands/${area}.hpp`] = one.header;
    includes.push(`#include "commands/${area}.hpp"`);
    binds.push(`  // ${area}`, ...one.binds);
  }
  const joined = { commands: [], events: [] };
  for (const [, table] of areas) {
    joined.commands.push(...table.commands);
    joined.events.push(...(table.events ?? []));
  }
  const text = JSON.stringify(joined);
  if (text.includes(")hxtable\"")) fail("table", "the joined table holds the raw-string end )hxtable\"");
  out["commands/bind.cpp"] = [
    "// Generated by scripts/gen-native-api.mjs from the command tables (src/*/commands.json); do not edit.",
    "// The joined command table and every body's binding: each adapter takes the call's decoded",
    "// arguments into the command's struct, hands over the state the table names and calls the body.",
    '#include "dispatch/dispatch.hpp"',
    ...includes,
    "",
    "extern const char* const hx_command_table_json;",
    `const char* const hx_command_table_json = R"hxtable(${text})hxtable";`,
    "",
    "namespace hx {",
    "",
    "void register_all_commands(Commands& c) {",
    ...records.map(
      (r) =>
        `  c.register_record(${JSON.stringify(r.name)}, [](const Json& v) -> Outcome<std::any, std::string> {\n` +
        `    auto read = ::hx::${r.read}(v);\n    if (!read) return fail(std::move(read.error()));\n` +
        `    return std::any(std::move(*read));\n  });`,
    ),
    ...binds,
    "}",
    "",
    "}  // namespace hx",
    "",
  ].join("\n");
  out["commands/events.hpp"] = cppEvents(joined.events);
  return out;
}

// The area tables: src/<area>/commands.json, in the order of the areas' names.
function areaTables(src) {
  const old = join(src, "dispatch/commands.json");
  if (existsSync(old))
    throw new TableError(
      `${old}: the command table is split by area now. Move each row into ` +
        "src/<area>/commands.json beside its body, give it the state its body works on, and delete " +
        'this file (docs/ARCHITECTURE.md, "Adding a command").',
    );
  return readdirSync(src, { withFileTypes: true })
    .filter((d) => d.isDirectory() && existsSync(join(src, d.name, "commands.json")))
    .map((d) => d.name)
    .sort()
    .map((area) => join(src, area, "commands.json"));
}

function readTable(file) {
  let table;
  try {
    table = JSON.parse(readFileSync(file, "utf8"));
  } catch (e) {
    throw new TableError(`cannot read ${file}: ${e.message}`);
  }
  if (typeof table !== "object" || table === null || Array.isArray(table)) throw new TableError(`${file}: must be a JSON object`);
  for (const k of Object.keys(table))
    if (!["about", "includes", "commands", "events", "records"].includes(k)) throw new TableError(`${file}: unknown key "${k}"`);
  table.commands ??= [];
  if (!Array.isArray(table.commands)) throw new TableError(`${file}: "commands" must be a list`);
  return table;
}

function writeIfChanged(file, text) {
  mkdirSync(dirname(file), { recursive: true });
  // Leave an unchanged file alone so that watchers and build stamps see no change.
  if (!existsSync(file) || readFileSync(file, "utf8") !== text) writeFileSync(file, text);
}

function main() {
  const { values } = parseArgs({
    options: {
      table: { type: "string", multiple: true },
      out: { type: "string", default: resolve(top, "web/src/native/api.gen.ts") },
      records: { type: "string" },
      cpp: { type: "string" },
      src: { type: "string", default: resolve(top, "src") },
    },
  });
  const out = resolve(values.out);
  const recordsFile = resolve(values.records ?? resolve(dirname(out), "records.ts"));
  try {
    const files = values.table ?? areaTables(resolve(values.src));
    const areas = files.map((f) => [basename(dirname(resolve(f))), readTable(f)]);
    const joined = { commands: [], events: [] };
    for (const [, t] of areas) {
      joined.commands.push(...t.commands);
      if (t.events !== undefined && !Array.isArray(t.events)) throw new TableError(`the events of ${t.about ?? "a table"} must be a list`);
      joined.events.push(...(t.events ?? []));
    }
    const text = generate(joined, recordsFile);
    const cpp = values.cpp ? generateCpp(areas) : {};
    writeIfChanged(out, text);
    for (const [name, body] of Object.entries(cpp)) writeIfChanged(resolve(values.cpp, name), body);
  } catch (e) {
    if (!(e instanceof TableError)) throw e;
    console.error(`gen-native-api: ${e.message}`);
    process.exit(1);
  }
}

if (process.argv[1] && resolve(process.argv[1]) === resolve(import.meta.filename)) main();
