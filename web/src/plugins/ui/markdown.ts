// A small markdown reader for plugin texts: blocks and inline marks parsed into a tree that the
// view draws as elements (never as HTML). Links keep their address only when it passes the https rule.
import { https } from "./readers";

export type Inline =
  | { t: "text"; v: string }
  | { t: "br" }
  | { t: "code"; v: string }
  | { t: "strong" | "em"; c: Inline[] }
  | { t: "link"; c: Inline[]; url: string | undefined; label: string };
export type Block =
  | { t: "code"; v: string }
  | { t: "h"; level: 1 | 2 | 3; c: Inline[] }
  | { t: "quote"; c: Block[] }
  | { t: "list"; ordered: boolean; start: number; items: Inline[][] }
  | { t: "p"; c: Inline[] };

const MAX_TEXT = 20_000, MAX_BLOCKS = 400, MAX_ITEMS = 200, MAX_DEPTH = 4;
// The searches for closing marks of one text share this many steps; once spent, marks without a
// close found so far stay plain characters, so no text makes reading take long.
const SEARCH_STEPS = 1_000_000;
let steps = 0;
const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const HEADING = /^ {0,3}(#{1,6}) (.*)$/;
const QUOTE = /^ {0,3}>/;
const BULLET = /^ {0,6}([-*+]) (.*)$/;
const NUMBERED = /^ {0,6}(\d{1,9})[.)] (.*)$/;
const RULE = /^ {0,3}([-*_])(?: *\1){2,} *$/;
const blank = (l: string) => l.trim() === "";
const startsBlock = (l: string) => FENCE.test(l) || HEADING.test(l) || QUOTE.test(l) || BULLET.test(l) || NUMBERED.test(l) || RULE.test(l);

export function parseMarkdown(source: string): Block[] {
  const text = [...source].slice(0, MAX_TEXT).join("").replace(/\r\n?/g, "\n").replace(/\t/g, "    ");
  const out: Block[] = [];
  steps = SEARCH_STEPS;
  blocks(text.split("\n"), 0, out);
  return out.slice(0, MAX_BLOCKS);
}

function blocks(lines: string[], depth: number, out: Block[]): void {
  let i = 0;
  while (i < lines.length && out.length < MAX_BLOCKS) {
    const line = lines[i];
    if (blank(line)) {
      i++;
      continue;
    }
    const fence = FENCE.exec(line);
    if (fence) {
      const mark = fence[1];
      const body: string[] = [];
      i++;
      while (i < lines.length && !lines[i].trimStart().startsWith(mark)) body.push(lines[i++]);
      i++;
      out.push({ t: "code", v: body.join("\n") });
      continue;
    }
    const h = HEADING.exec(line);
    if (h) {
      const level = Math.min(3, h[1].length) as 1 | 2 | 3;
      out.push({ t: "h", level, c: spans(h[2].replace(/\s+#+\s*$/, "").replace(/^#+\s*$/, "").trim()) });
      i++;
      continue;
    }
    if (QUOTE.test(line)) {
      const inner: string[] = [];
      while (i < lines.length && QUOTE.test(lines[i])) inner.push(lines[i++].replace(/^ {0,3}> ?/, ""));
      if (depth < 3) {
        const c: Block[] = [];
        blocks(inner, depth + 1, c);
        out.push({ t: "quote", c });
      } else out.push({ t: "p", c: spans(inner.join("\n")) });
      continue;
    }
    const b = BULLET.exec(line), n = NUMBERED.exec(line);
    if (b || n) {
      const ordered = !b;
      const items: string[][] = [];
      while (i < lines.length) {
        const l = lines[i];
        const m = ordered ? NUMBERED.exec(l) : BULLET.exec(l);
        if (m) {
          items.push([m[2]]);
          i++;
        } else if (!blank(l) && items.length > 0 && !(ordered ? BULLET : NUMBERED).test(l) && !FENCE.test(l) && !HEADING.test(l) && !QUOTE.test(l) && !RULE.test(l)) {
          items[items.length - 1].push(l.trim());
          i++;
        } else break;
      }
      out.push({ t: "list", ordered, start: n ? Number(n[1]) : 1, items: items.slice(0, MAX_ITEMS).map((it) => spans(it.join("\n"))) });
      continue;
    }
    if (RULE.test(line)) {
      i++;
      continue;
    }
    const para: string[] = [];
    while (i < lines.length && !blank(lines[i]) && (para.length === 0 || !startsBlock(lines[i]))) para.push(lines[i++]);
    out.push({ t: "p", c: spans(para.join("\n")) });
  }
}

const ESCAPABLE = new Set([..."\\`*_{}[]()#+-.!>~|"]);
const isWord = (c: string | undefined) => c !== undefined && /[\p{L}\p{N}]/u.test(c);

export function inline(src: string): Inline[] {
  steps = SEARCH_STEPS;
  return spans(src);
}
// Inside a link's label no further link is read (a button never holds another).
function spans(src: string, depth = 0, inLink = false): Inline[] {
  const out: Inline[] = [];
  let buf = "";
  const flush = () => {
    if (buf) out.push({ t: "text", v: buf });
    buf = "";
  };
  let i = 0;
  while (i < src.length) {
    const c = src[i];
    if (c === "\\" && i + 1 < src.length && ESCAPABLE.has(src[i + 1])) {
      buf += src[i + 1];
      i += 2;
      continue;
    }
    if (c === "\n") {
      flush();
      out.push({ t: "br" });
      i++;
      continue;
    }
    if (c === "`") {
      let run = 1;
      while (src[i + run] === "`") run++;
      const fence = "`".repeat(run);
      const end = findRun(src, fence, i + run);
      if (end >= 0) {
        let v = src.slice(i + run, end);
        if (v.length > 2 && v.startsWith(" ") && v.endsWith(" ")) v = v.slice(1, -1);
        flush();
        out.push({ t: "code", v });
        i = end + run;
        continue;
      }
      buf += fence;
      i += run;
      continue;
    }
    if ((c === "*" || c === "_") && depth < MAX_DEPTH) {
      const dbl = src[i + 1] === c;
      const mark = dbl ? c + c : c;
      const edgeOk = c === "*" || !isWord(src[i - 1]);
      if (edgeOk) {
        const end = findMark(src, mark, i + mark.length, c === "_");
        if (end > i + mark.length) {
          flush();
          out.push({ t: dbl ? "strong" : "em", c: spans(src.slice(i + mark.length, end), depth + 1, inLink) });
          i = end + mark.length;
          continue;
        }
      }
    }
    if (c === "[" && !inLink) {
      const close = matchBracket(src, i);
      if (close > 0 && src[close + 1] === "(") {
        const paren = src.indexOf(")", close + 2);
        if (paren > 0) {
          const inside = src.slice(close + 2, paren).trim();
          const addr = inside.startsWith("<") && inside.includes(">") ? inside.slice(1, inside.indexOf(">")) : inside.split(/\s+/)[0];
          const label = spans(src.slice(i + 1, close), depth + 1, true);
          flush();
          out.push({ t: "link", c: label, url: https(addr), label: flat(label) });
          i = paren + 1;
          continue;
        }
      }
    }
    if (!inLink && src.startsWith("https://", i) && !isWord(src[i - 1])) {
      let j = i;
      while (j < src.length && !/\s/.test(src[j])) j++;
      let url = src.slice(i, j);
      for (;;) {
        const last = url[url.length - 1];
        if (last === ")" && count(url, "(") >= count(url, ")")) break;
        if (last !== undefined && /[.,:;!?'")\]}>*_]/.test(last)) url = url.slice(0, -1);
        else break;
      }
      if (url.length > 8) {
        flush();
        out.push({ t: "link", c: [{ t: "text", v: url }], url: https(url), label: url });
        i += url.length;
        continue;
      }
    }
    buf += c;
    i++;
  }
  flush();
  while (out.length > 0 && out[out.length - 1].t === "br") out.pop();
  return out;
}
const count = (s: string, ch: string) => s.split(ch).length - 1;
function findRun(src: string, fence: string, from: number): number {
  for (let j = src.indexOf(fence, from); j >= 0 && --steps > 0; j = src.indexOf(fence, j + 1)) {
    if (src[j - 1] !== "`" && src[j + fence.length] !== "`") return j;
  }
  return -1;
}
function findMark(src: string, mark: string, from: number, wordEdge: boolean): number {
  for (let j = src.indexOf(mark, from); j >= 0 && --steps > 0; j = src.indexOf(mark, j + 1)) {
    if (src[j - 1] === "\\") continue;
    if (mark.length === 1 && src[j + 1] === mark) {
      j++;
      continue;
    }
    if (wordEdge && isWord(src[j + mark.length])) continue;
    return j;
  }
  return -1;
}
function matchBracket(src: string, at: number): number {
  let d = 0;
  for (let j = at; j < src.length && --steps > 0; j++) {
    if (src[j] === "\\") j++;
    else if (src[j] === "[") d++;
    else if (src[j] === "]" && --d === 0) return j;
  }
  return -1;
}
// The text of an inline run, for a link's spoken name.
const flat = (xs: Inline[]): string => xs.map((x) => (x.t === "text" || x.t === "code" ? x.v : x.t === "br" ? " " : flat(x.c))).join("");
