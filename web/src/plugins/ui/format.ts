// Number, time and key texts of the interface view, written by hand so that no locale changes them.

// At most `d` decimals, trailing zeros dropped, "." as the point.
export function fixed(n: number, d: number): string {
  const s = n.toFixed(d);
  const t = s.includes(".") ? s.replace(/0+$/, "").replace(/\.$/, "") : s;
  return t === "-0" ? "0" : t;
}
// US English grouping with at most 2 decimals: 1234.5 → "1,234.5".
export function grouped(n: number, d = 2): string {
  if (!Number.isFinite(n)) return "–";
  if (Math.abs(n) >= 1e21) return String(n);
  const s = fixed(n, d);
  const neg = s.startsWith("-");
  const [int, frac] = (neg ? s.slice(1) : s).split(".");
  const g = int.replace(/\B(?=(\d{3})+(?!\d))/g, ",");
  return (neg ? "-" : "") + g + (frac ? "." + frac : "");
}
// Compact axis labels: "1.5K", "2M", "3.2B"; below a thousand at most two decimals.
export function compact(n: number): string {
  const a = Math.abs(n);
  if (a >= 1e9) return fixed(n / 1e9, 1) + "B";
  if (a >= 1e6) return fixed(n / 1e6, 1) + "M";
  if (a >= 1e3) return fixed(n / 1e3, 1) + "K";
  return fixed(n, 2);
}
// Axis ticks over lo..hi (zero always included): about four steps of 1, 2, 2.5, 5 or 10 × 10^k,
// the smallest step that covers the range in four.
// The range is held within ±10^300 and a span of at least 10^-300, so every tick is a finite number.
export function ticks(lo: number, hi: number): number[] {
  let a = Math.max(-1e300, Math.min(0, lo)), b = Math.min(1e300, Math.max(0, hi));
  if (!(b - a >= 1e-300)) b = a + 1;
  const raw = (b - a) / 4;
  const p = Math.pow(10, Math.floor(Math.log10(raw)));
  let step = p * 10;
  for (const m of [1, 2, 2.5, 5, 10]) {
    const s = m * p;
    if (Math.ceil(b / s - 1e-9) - Math.floor(a / s + 1e-9) <= 4) {
      step = s;
      break;
    }
  }
  const first = Math.floor(a / step + 1e-9), last = Math.ceil(b / step - 1e-9);
  const out: number[] = [];
  for (let i = first; i <= last; i++) out.push(Number((i * step).toPrecision(12)));
  return out;
}

const pad = (n: number) => String(n).padStart(2, "0");
export const MAX_TIMER_S = 3_122_064_000;
// Timer texts: "mm:ss", "hh:mm:ss", else automatic ("m:ss", "h:mm:ss", "d hh:mm:ss" past a day).
export function duration(seconds: number, format: string | undefined): string {
  const s = Math.min(MAX_TIMER_S, Math.max(0, Math.floor(seconds)));
  const h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), sec = s % 60;
  if (format === "mm:ss") return `${pad(Math.floor(s / 60))}:${pad(sec)}`;
  if (format === "hh:mm:ss") return `${pad(h)}:${pad(m)}:${pad(sec)}`;
  if (s < 3600) return `${m}:${pad(sec)}`;
  if (s < 86400) return `${h}:${pad(m)}:${pad(sec)}`;
  const d = Math.floor(s / 86400);
  return `${d}d ${pad(h % 24)}:${pad(m)}:${pad(sec)}`;
}

// Key caps of a "kbd" text: split at "+" after a non-empty part, at most 6, each cut to 20.
export function kbdKeys(t: string): string[] {
  const keys: string[] = [];
  let cur = "";
  for (const ch of t) {
    if (ch === "+" && cur !== "") {
      keys.push(cur);
      cur = "";
    } else cur += ch;
  }
  if (cur !== "") keys.push(cur);
  return keys.slice(0, 6).map((k) => keyCap([...k].slice(0, 20).join("")));
}

const PUNCT: Record<string, string> = {
  Backquote: "`", Backslash: "\\", BracketLeft: "[", BracketRight: "]", Comma: ",", Equal: "=", Minus: "-",
  Period: ".", Quote: "'", Semicolon: ";", Slash: "/",
};
const NAMED: Record<string, string> = {
  ArrowDown: "↓", ArrowLeft: "←", ArrowRight: "→", ArrowUp: "↑", Escape: "Esc", PageDown: "Page Down", PageUp: "Page Up",
  ScrollLock: "Scroll Lock", PrintScreen: "Print Screen", NumpadAdd: "Num +", NumpadSubtract: "Num -",
  NumpadMultiply: "Num *", NumpadDivide: "Num /", NumpadDecimal: "Num .", NumpadEnter: "Num Enter",
  MediaPlayPause: "Play/Pause", MediaStop: "Stop", MediaTrackNext: "Next track", MediaTrackPrevious: "Previous track",
};
export function keyCap(code: string): string {
  if (code === "Super") return "Win";
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1];
  m = /^Digit(\d)$/.exec(code);
  if (m) return m[1];
  m = /^Numpad(\d)$/.exec(code);
  if (m) return "Num " + m[1];
  return Object.hasOwn(PUNCT, code) ? PUNCT[code] : Object.hasOwn(NAMED, code) ? NAMED[code] : code;
}

// Key combinations: modifiers in the order Ctrl, Alt, Shift, Super, then the physical key's code.
const MODS = ["Ctrl", "Alt", "Shift", "Super"] as const;
const OTHER = new Set([
  ...Object.keys(PUNCT), "Backspace", "Enter", "Space", "Tab", "Delete", "End", "Home", "Insert", "PageDown", "PageUp",
  "Escape", "Pause", "ScrollLock", "PrintScreen", "ArrowDown", "ArrowLeft", "ArrowRight", "ArrowUp", "NumpadAdd",
  "NumpadDecimal", "NumpadDivide", "NumpadEnter", "NumpadMultiply", "NumpadSubtract", "MediaPlayPause", "MediaStop",
  "MediaTrackNext", "MediaTrackPrevious",
]);
export const usableCode = (c: string): boolean =>
  /^Key[A-Z]$/.test(c) || /^Digit\d$/.test(c) || /^F([1-9]|1\d|2[0-4])$/.test(c) || /^Numpad\d$/.test(c) || OTHER.has(c);
const standsAlone = (c: string) => /^F([1-9]|1\d|2[0-4])$/.test(c) || c.startsWith("Numpad") || c === "Pause" || c === "ScrollLock" || c.startsWith("Media");
export const HOTKEY_REFUSED = "Add Ctrl or Alt to it: on its own (or with Shift) you couldn't type it anywhere else.";

export type Combo = { ctrl: boolean; alt: boolean; shift: boolean; meta: boolean; code: string };
// A key press as a combination, or the sentence that refuses it.
export function combination(k: Combo): { ok: true; value: string } | { ok: false; error: string } | null {
  if (!usableCode(k.code)) return null;
  const parts = [k.ctrl && "Ctrl", k.alt && "Alt", k.shift && "Shift", k.meta && "Super"].filter((p): p is string => !!p);
  if (!k.ctrl && !k.alt && !k.meta && !standsAlone(k.code)) return { ok: false, error: HOTKEY_REFUSED };
  return { ok: true, value: [...parts, k.code].join("+") };
}
// A stored combination (at most 60 characters) read back; anything else is "".
export function readCombination(v: unknown): string {
  if (typeof v !== "string" || v.length > 60 || v === "") return "";
  const parts = v.split("+");
  const code = parts.pop()!;
  let at = 0;
  for (const p of parts) {
    const i = MODS.indexOf(p as (typeof MODS)[number]);
    if (i < at) return "";
    at = i + 1;
  }
  return usableCode(code) ? v : "";
}
