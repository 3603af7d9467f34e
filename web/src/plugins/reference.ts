// The API reference of the Plugins page, read from the plugin API definitions text: functions with
// their signature, summary, description, example, parameters, returns, permission and section,
// and shapes (classes) with their fields. Pure: text in, records out.

export type Param = { name: string; optional: boolean; type: string; note: string };
export type Return = { type: string; name: string; note: string };
export type RefFunction = {
  name: string;
  namespace: string | null;
  signature: string;
  summary: string;
  description: string;
  example: string | null;
  params: Param[];
  returns: Return[];
  permission: string | null;
  section: string;
};
export type RefShape = { name: string; description: string; fields: Param[]; section: string };
export type Reference = { sections: string[]; functions: RefFunction[]; shapes: RefShape[] };

const SEPARATOR = /^-{20,}\s*$/;
const FUNCTION = /^function\s+([A-Za-z_][A-Za-z0-9_]*(?:[.:][A-Za-z_][A-Za-z0-9_]*)*)\s*\(([^)]*)\)/;
const NEEDS = /Needs "([a-z.]+)"/;

// Splits "type note" where the type ends at the first space outside braces, parentheses and angle
// brackets, unless the text before the space ends with "|" or "," or the text after begins with "|".
export function splitType(text: string): { type: string; note: string } {
  let depth = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === "{" || c === "(" || c === "<") depth++;
    else if (c === "}" || c === ")" || c === ">") depth--;
    else if (c === " " && depth <= 0) {
      const before = text.slice(0, i).trimEnd();
      const after = text.slice(i + 1).trimStart();
      if (before.endsWith("|") || before.endsWith(",") || after.startsWith("|")) continue;
      return { type: text.slice(0, i), note: text.slice(i + 1).trim() };
    }
  }
  return { type: text, note: "" };
}

function readParam(rest: string): Param {
  const space = rest.search(/\s/);
  const word = space < 0 ? rest : rest.slice(0, space);
  const optional = word.endsWith("?");
  const { type, note } = splitType(space < 0 ? "" : rest.slice(space + 1).trim());
  return { name: optional ? word.slice(0, -1) : word, optional, type, note };
}

// The notes' text without its fenced blocks, and the first block tagged "lua" or untagged.
function notesOf(notes: readonly string[]): { description: string; example: string | null } {
  const kept: string[] = [];
  let example: string | null = null;
  let fence: { lang: string; lines: string[] } | null = null;
  for (const line of notes) {
    const open = /^\s*```\s*(\S*)\s*$/.exec(line);
    if (fence === null && open !== null) {
      fence = { lang: open[1], lines: [] };
    } else if (fence !== null && /^\s*```\s*$/.test(line)) {
      if (example === null && (fence.lang === "lua" || fence.lang === "")) example = fence.lines.join("\n");
      fence = null;
    } else if (fence !== null) {
      fence.lines.push(line);
    } else {
      kept.push(line);
    }
  }
  return { description: kept.join("\n").trim(), example };
}

type Block = { notes: string[]; params: Param[]; returns: Return[]; className: string | null; fields: Param[] };
const emptyBlock = (): Block => ({ notes: [], params: [], returns: [], className: null, fields: [] });

export function parseReference(text: string): Reference {
  const lines = text.split("\n").map((l) => (l.endsWith("\r") ? l.slice(0, -1) : l).trimEnd());
  const sections: string[] = [];
  const functions: RefFunction[] = [];
  const shapes: RefShape[] = [];
  let section = "General";
  let header = false;
  let block = emptyBlock();
  const recordShape = () => {
    if (block.className === null) return;
    shapes.push({ name: block.className, description: notesOf(block.notes).description, fields: block.fields, section });
    block = emptyBlock();
  };

  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (SEPARATOR.test(line)) {
      const next = (lines[i + 1] ?? "").trim();
      if (!header && next.startsWith("--") && !next.startsWith("---")) {
        const title = next.replace(/^-+\s*/, "").trim();
        section = title.charAt(0).toUpperCase() + title.slice(1);
        if (!sections.includes(section)) sections.push(section);
        header = true;
      } else {
        header = false;
      }
      block = emptyBlock();
      continue;
    }
    if (line.startsWith("---")) {
      const body = line.slice(3).trim();
      const tag = /^@(\w+)\s*(.*)$/.exec(body);
      if (tag !== null) {
        const [, word, rest] = tag;
        if (word === "param") block.params.push(readParam(rest));
        else if (word === "field") block.fields.push(readParam(rest));
        else if (word === "class") block.className = rest.split(":")[0].trim();
        else if (word === "return") {
          const { type, note } = splitType(rest);
          const space = note.search(/\s/);
          block.returns.push({ type, name: space < 0 ? note : note.slice(0, space), note: space < 0 ? "" : note.slice(space + 1).trim() });
        }
      } else {
        const raw = line.slice(3);
        block.notes.push(raw.startsWith(" ") ? raw.slice(1) : raw);
      }
      continue;
    }
    recordShape();
    const fn = FUNCTION.exec(line);
    if (fn !== null) {
      const [, name, list] = fn;
      const cut = name.search(/[.:]/);
      const { description, example } = notesOf(block.notes);
      const permission = NEEDS.exec(block.notes.join("\n"))?.[1] ?? null;
      functions.push({
        name,
        namespace: cut < 0 ? null : name.slice(0, cut),
        signature: `${name}(${list.trim()})`,
        summary: description.split(/\n\s*\n/)[0].replace(/\n/g, " ").trim(),
        description,
        example,
        params: block.params,
        returns: block.returns,
        permission,
        section,
      });
    }
    block = emptyBlock();
  }
  recordShape();
  return { sections, functions, shapes };
}

// The header's figures: every function, and the shapes that have fields.
export const referenceCounts = (r: Reference) => ({ functions: r.functions.length, shapes: r.shapes.filter((s) => s.fields.length > 0).length });

// A function matches when every word of the search is in its name, summary and section.
export function matchFunction(f: RefFunction, search: string): boolean {
  const hay = [f.name, f.summary, f.section].join(" ").toLowerCase();
  return search.toLowerCase().split(/\s+/).filter((w) => w !== "").every((w) => hay.includes(w));
}

// A shape with fields matches when its name and field names hold the whole trimmed search.
export function matchShape(s: RefShape, search: string): boolean {
  if (s.fields.length === 0) return false;
  return [s.name, ...s.fields.map((f) => f.name)].join(" ").toLowerCase().includes(search.trim().toLowerCase());
}
