// The drawers of the layer types. Each one fills a layer's box from its props and the render data;
// texts from chat, plugins and settings always go in as text nodes, never as markup.
import { ALERT_KINDS, SAMPLE_ALERTS, glowFactor, markColour, markWords, mediaPose, waveLift } from "./alerts";
import { cssColour } from "./colour";
import { clockText, fillTemplate, formatNumber, goalProgress, type ChatLine, type FeedEvent, type GoalProps, type RenderData } from "./data";
import type { AlertType, Layer, Paint, PictureSource, Shadow, Stroke } from "./document";
import { pictureAddress, type PictureContext } from "./pictures";

export interface Quality {
  effects: "full" | "lite" | "minimal";
  particles: number;
  still: boolean;
}

export interface DrawContext {
  data: RenderData;
  quality: Quality;
  pictures: PictureContext;
  clockMs: number;
  // How much of a text layer is revealed (0-1).
  reveal: number;
}

type Style = Partial<Record<string, string>>;
const SVG = "http://www.w3.org/2000/svg";

export function el(tag: string, style: Style = {}, text?: string, className?: string): HTMLElement {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(style)) if (v !== undefined) e.style.setProperty(k, v);
  if (text !== undefined) e.textContent = text;
  if (className) e.className = className;
  return e;
}

function svg(tag: string, attrs: Record<string, string | number | undefined>): SVGElement {
  const e = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) if (v !== undefined) e.setAttribute(k, String(v));
  return e;
}

const font = (family: string) => `"${family}", "DejaVu Sans", system-ui, sans-serif`;

export function paintCss(p: Paint): string {
  if (p.kind === "solid") return cssColour(p.color);
  const stops = p.stops.map((s) => `${cssColour(s.color)} ${s.at * 100}%`).join(", ");
  return p.kind === "gradient" ? `linear-gradient(${p.angle}deg, ${stops})` : `radial-gradient(circle, ${stops})`;
}

export const shadowCss = (s: Shadow) => `${s.x}px ${s.y}px ${s.blur}px ${cssColour(s.color)}`;

function image(src: string | null, fit: string, style: Style = {}): HTMLElement {
  if (!src) return el("div", style);
  const img = el("img", { width: "100%", height: "100%", "object-fit": fit === "fill" ? "fill" : fit, display: "block", ...style }) as HTMLImageElement;
  img.alt = "";
  img.decoding = "async";
  img.draggable = false;
  img.src = src;
  return img;
}

// ---- text ----

export function textSignature(layer: Layer, c: DrawContext): string {
  const p = layer.props;
  const text = fillTemplate(p.text as string, c.data);
  return `${text}\u0000${Math.floor(c.reveal * Array.from(text).length)}\u0000${layer.frame.w}x${layer.frame.h}`;
}

export function drawText(box: HTMLElement, layer: Layer, c: DrawContext): void {
  const p = layer.props;
  const fill = p.fill as Paint;
  const text = fillTemplate(p.text as string, c.data);
  const chars = Array.from(text);
  const shown = Math.floor(c.reveal * chars.length);
  const valign = (p.valign as string | undefined) ?? "top";
  const stroke = p.stroke as Stroke | undefined;
  const inner = el("div", {
    "font-family": font(p.fontFamily as string), "font-size": `${p.fontSize}px`, "font-weight": String(p.fontWeight),
    "font-style": p.italic ? "italic" : "normal", "text-align": p.align as string, "letter-spacing": `${p.letterSpacing}px`,
    "line-height": String(p.lineHeight), "text-transform": p.uppercase ? "uppercase" : "none",
    "text-decoration": p.underline ? "underline" : "none", "white-space": "pre-wrap", "overflow-wrap": "break-word",
    ...(fill.kind === "solid"
      ? { color: cssColour(fill.color) }
      : { "background-image": paintCss(fill), "-webkit-background-clip": "text", "background-clip": "text", color: "transparent" }),
    "text-shadow": p.shadow ? shadowCss(p.shadow as Shadow) : undefined,
    "-webkit-text-stroke": stroke ? `${stroke.width}px ${cssColour(stroke.color)}` : undefined,
    "paint-order": stroke?.align === "outside" ? "stroke fill" : undefined,
  });
  if (shown >= chars.length) inner.textContent = text;
  else {
    inner.append(el("span", {}, chars.slice(0, shown).join("")), el("span", { visibility: "hidden" }, chars.slice(shown).join("")));
  }
  box.style.display = "flex";
  box.style.flexDirection = "column";
  box.style.justifyContent = valign === "middle" ? "center" : valign === "bottom" ? "flex-end" : "flex-start";
  box.replaceChildren(inner);
  if (p.smartScale) fitText(box, inner, p.fontSize as number);
}

// The largest size, in steps of 0.25 px, at which the text fits its frame.
function fitText(box: HTMLElement, inner: HTMLElement, size: number): void {
  const fits = (s: number) => {
    inner.style.fontSize = `${s}px`;
    return inner.scrollWidth <= box.clientWidth + 0.5 && inner.scrollHeight <= box.clientHeight + 0.5;
  };
  if (fits(size)) return;
  let lo = 4; // 1 px in quarter steps
  let hi = Math.floor(size * 4);
  while (hi - lo > 1) {
    const mid = (lo + hi) >> 1;
    if (fits(mid / 4)) lo = mid;
    else hi = mid;
  }
  inner.style.fontSize = `${lo / 4}px`;
}

// ---- image ----

export function drawImage(box: HTMLElement, layer: Layer, c: DrawContext): void {
  const p = layer.props;
  const stroke = p.stroke as Stroke | undefined;
  const radius = `${p.radius}px`;
  box.replaceChildren(image(pictureAddress(p.source as PictureSource, c.pictures), p.fit as string, { "border-radius": radius }));
  box.style.borderRadius = radius;
  box.style.outline = "";
  box.style.outlineOffset = "";
  if (stroke) {
    box.style.outline = `${stroke.width}px ${stroke.style ?? "solid"} ${cssColour(stroke.color)}`;
    box.style.outlineOffset = `${stroke.align === "inside" ? -stroke.width : stroke.align === "outside" ? 0 : -stroke.width / 2}px`;
  }
}

export const imageSignature = (layer: Layer, c: DrawContext) => pictureAddress(layer.props.source as PictureSource, c.pictures) ?? "";

// ---- shape ----

let gradientCount = 0;

function svgPaint(root: SVGElement, paint: Paint | undefined): string {
  if (!paint) return "none";
  if (paint.kind === "solid") return cssColour(paint.color);
  const id = `hx-paint-${++gradientCount}`;
  const defs = svg("defs", {});
  let g: SVGElement;
  if (paint.kind === "gradient") {
    const a = ((paint.angle - 90) * Math.PI) / 180;
    const dx = Math.cos(a) / 2;
    const dy = Math.sin(a) / 2;
    g = svg("linearGradient", { id, x1: 0.5 - dx, y1: 0.5 - dy, x2: 0.5 + dx, y2: 0.5 + dy });
  } else {
    g = svg("radialGradient", { id, cx: 0.5, cy: 0.5, r: 0.5 });
  }
  for (const s of paint.stops) g.append(svg("stop", { offset: s.at, "stop-color": cssColour(s.color) }));
  defs.append(g);
  root.append(defs);
  return `url(#${id})`;
}

const pts = (list: number[][]) => list.map(([x, y]) => `${x.toFixed(2)},${y.toFixed(2)}`).join(" ");

function regular(n: number, x: number, y: number, w: number, h: number, inner?: number): number[][] {
  const count = inner === undefined ? n : n * 2;
  return Array.from({ length: count }, (_, k) => {
    const a = (k * 2 * Math.PI) / count - Math.PI / 2;
    const r = inner !== undefined && k % 2 === 1 ? inner : 1;
    return [x + w / 2 + (Math.cos(a) * r * w) / 2, y + h / 2 + (Math.sin(a) * r * h) / 2];
  });
}

function shapeElement(kind: string, p: Record<string, unknown>, x: number, y: number, w: number, h: number): SVGElement {
  const r = Math.min(p.radius as number, w / 2, h / 2);
  switch (kind) {
    case "rect":
      return svg("rect", { x, y, width: w, height: h, rx: r, ry: r });
    case "ellipse":
      return svg("ellipse", { cx: x + w / 2, cy: y + h / 2, rx: w / 2, ry: h / 2 });
    case "line":
      return svg("line", { x1: x, y1: y + h / 2, x2: x + w, y2: y + h / 2 });
    case "brackets": {
      const k = Math.min(w, h) * 0.25;
      const d = `M${x},${y + k}V${y}H${x + k}M${x + w - k},${y}H${x + w}V${y + k}M${x + w},${y + h - k}V${y + h}H${x + w - k}M${x + k},${y + h}H${x}V${y + h - k}`;
      return svg("path", { d, fill: "none" });
    }
    case "triangle":
      return svg("polygon", { points: pts([[x + w / 2, y], [x + w, y + h], [x, y + h]]) });
    case "polygon":
      return svg("polygon", { points: pts(regular((p.sides as number | undefined) ?? 6, x, y, w, h)) });
    case "star":
      return svg("polygon", { points: pts(regular((p.points as number | undefined) ?? 5, x, y, w, h, (p.inner as number | undefined) ?? 0.5)) });
    case "ring": {
      const k = (p.inner as number | undefined) ?? 0.7;
      const cx = x + w / 2, cy = y + h / 2, rx = w / 2, ry = h / 2;
      const ellipse = (a: number, b: number) => `M${cx - a},${cy}a${a},${b} 0 1,0 ${2 * a},0a${a},${b} 0 1,0 ${-2 * a},0`;
      return svg("path", { d: ellipse(rx, ry) + ellipse(rx * k, ry * k), "fill-rule": "evenodd" });
    }
    case "arrow":
      return svg("polygon", { points: pts([[x, y + h * 0.3], [x + w * 0.6, y + h * 0.3], [x + w * 0.6, y], [x + w, y + h / 2], [x + w * 0.6, y + h], [x + w * 0.6, y + h * 0.7], [x, y + h * 0.7]]) });
    case "heart": {
      const d = `M${x + w / 2},${y + h}C${x - w * 0.1},${y + h * 0.55} ${x},${y} ${x + w * 0.27},${y + h * 0.02}C${x + w * 0.4},${y} ${x + w / 2},${y + h * 0.12} ${x + w / 2},${y + h * 0.25}` +
        `C${x + w / 2},${y + h * 0.12} ${x + w * 0.6},${y} ${x + w * 0.73},${y + h * 0.02}C${x + w},${y} ${x + w * 1.1},${y + h * 0.55} ${x + w / 2},${y + h}Z`;
      return svg("path", { d });
    }
    case "cross": {
      const a = w * 0.35, b = h * 0.35;
      return svg("polygon", { points: pts([[x + a, y], [x + w - a, y], [x + w - a, y + b], [x + w, y + b], [x + w, y + h - b], [x + w - a, y + h - b], [x + w - a, y + h], [x + a, y + h], [x + a, y + h - b], [x, y + h - b], [x, y + b], [x + a, y + b]]) });
    }
    case "chevron":
      return svg("polygon", { points: pts([[x, y], [x + w * 0.5, y], [x + w, y + h / 2], [x + w * 0.5, y + h], [x, y + h], [x + w * 0.5, y + h / 2]]) });
    case "speech": {
      const bh = h * 0.78;
      const d = `M${x + r},${y}H${x + w - r}Q${x + w},${y} ${x + w},${y + r}V${y + bh - r}Q${x + w},${y + bh} ${x + w - r},${y + bh}` +
        `H${x + w * 0.35}L${x + w * 0.18},${y + h}L${x + w * 0.2},${y + bh}H${x + r}Q${x},${y + bh} ${x},${y + bh - r}V${y + r}Q${x},${y} ${x + r},${y}Z`;
      return svg("path", { d });
    }
    default: {
      const path = p.path as { d: string; vw: number; vh: number };
      return svg("path", { d: path.d, transform: `translate(${x},${y}) scale(${w / path.vw},${h / path.vh})` });
    }
  }
}

export function drawShape(box: HTMLElement, layer: Layer, c: DrawContext): void {
  const p = layer.props;
  const { w, h } = layer.frame;
  const root = svg("svg", { width: w, height: h, viewBox: `0 0 ${w} ${h}`, overflow: "visible" });
  (root as SVGElement).style.display = "block";
  const stroke = p.stroke as Stroke | undefined;
  const kind = p.shape as string;
  const line = kind === "line";
  const strokeWidth = stroke ? stroke.width : line ? 6 : 0;
  const inset = stroke?.align === "inside" ? strokeWidth / 2 : stroke?.align === "outside" ? -strokeWidth / 2 : 0;
  const shape = shapeElement(kind, p, inset, inset, Math.max(0, w - 2 * inset), Math.max(0, h - 2 * inset));
  const fill = p.fill as Paint | undefined;
  if (line) {
    shape.setAttribute("stroke", stroke ? cssColour(stroke.color) : fill?.kind === "solid" ? cssColour(fill.color) : "#FFFFFF");
  } else {
    if (!shape.hasAttribute("fill")) shape.setAttribute("fill", svgPaint(root, fill));
    if (stroke) shape.setAttribute("stroke", cssColour(stroke.color));
  }
  if (strokeWidth > 0) {
    shape.setAttribute("stroke-width", String(strokeWidth));
    shape.setAttribute("stroke-linejoin", stroke?.join ?? "miter");
    if (kind === "path") shape.setAttribute("vector-effect", "non-scaling-stroke");
    const dash = (p.dash as string | undefined) ?? stroke?.style ?? "solid";
    if (dash === "dashed") shape.setAttribute("stroke-dasharray", `${strokeWidth * 3} ${strokeWidth * 2}`);
    if (dash === "dotted") {
      shape.setAttribute("stroke-dasharray", `0 ${strokeWidth * 2}`);
      shape.setAttribute("stroke-linecap", "round");
    }
  }
  root.append(shape);
  const glow = p.glow as { color: string; blur: number } | undefined;
  if (glow && c.quality.effects !== "minimal") (root as SVGElement).style.filter = `drop-shadow(0 0 ${glow.blur}px ${cssColour(glow.color)})`;
  box.replaceChildren(root);
}

// ---- chat ----

const SAMPLE_CHAT: ChatLine[] = [
  { id: "s1", name: "Riley Park", color: "#FB7185", text: "hi everyone! 👋" },
  { id: "s2", name: "Jamie Chen", color: "#FFD54F", text: "$5.00 · Love the stream!", roles: ["member"], badge: "member" },
  { id: "s3", name: "Mod Sasha", color: "#5EA7FF", text: "Welcome in, remember to be kind", roles: ["mod"], badge: "mod" },
  { id: "s4", name: "Alex Moreno", color: "#34D399", text: "that play was unreal", roles: ["member"], badge: "member" },
  { id: "s5", name: "Sam Okafor", color: "#A78BFA", text: "GG" },
];
const BOTS = /(?:^|[^a-z])(?:nightbot|streamelements|streamlabs|moobot|fossabot)$|bot$/i;
const BADGE_TEXT: Record<string, string> = { owner: "♛", mod: "⚔", verified: "✓", member: "★" };

export function chatLines(layer: Layer, data: RenderData): ChatLine[] {
  const p = layer.props;
  let lines = data.live ? data.chat : SAMPLE_CHAT;
  if (p.hideBotsAndCommands) lines = lines.filter((l) => !l.text.trimStart().startsWith("!") && !BOTS.test(l.name.trim()));
  return lines.slice(-(p.maxMessages as number));
}

const entering = (line: ChatLine, clockMs: number) => (line.arrivedMs ? Math.min(1, Math.max(0, (clockMs - line.arrivedMs) / 420)) : 1);

export function chatSignature(layer: Layer, c: DrawContext): string {
  return chatLines(layer, c.data).map((l) => `${l.id ?? l.text}:${entering(l, c.clockMs).toFixed(3)}`).join("|");
}

const CHAT_LOOKS: Record<string, Style> = {
  plain: {},
  bubbles: { background: "rgba(15,18,32,0.72)", "border-radius": "16px", padding: "0.35em 0.7em" },
  cards: { background: "rgba(20,24,40,0.85)", "border-radius": "8px", padding: "0.45em 0.7em", "border-left": "3px solid var(--hx-accent)" },
  tags: {},
  stacked: { display: "flex", "flex-direction": "column" },
  neon: { "text-shadow": "0 0 6px rgba(160,107,255,0.9)" },
  soft: { background: "rgba(255,255,255,0.12)", "border-radius": "12px", padding: "0.35em 0.7em" },
  terminal: { "font-family": '"DejaVu Sans Mono", monospace' },
  pill: { background: "rgba(0,0,0,0.55)", "border-radius": "999px", padding: "0.25em 0.8em" },
  outline: { border: "1px solid rgba(255,255,255,0.35)", "border-radius": "8px", padding: "0.35em 0.6em" },
};

export function drawChat(box: HTMLElement, layer: Layer, c: DrawContext): void {
  const p = layer.props;
  const look = (p.look as string | undefined) ?? "plain";
  const list = el("div", {
    position: "absolute", left: "0", right: "0", bottom: "0", display: "flex", "flex-direction": "column", gap: "0.35em",
    "font-family": font(p.fontFamily as string), "font-size": `${p.fontSize}px`, color: cssColour(p.textColor as string), "line-height": "1.3",
  });
  for (const line of chatLines(layer, c.data)) {
    const k = entering(line, c.clockMs);
    const row = el("div", { ...CHAT_LOOKS[look], opacity: String(k), transform: k < 1 ? `translateY(${((1 - k) * 0.8).toFixed(3)}em)` : undefined, "overflow-wrap": "anywhere" });
    if (p.background) row.style.background = cssColour(p.background as string);
    if (p.showAvatars) {
      const avatar = line.avatar
        ? image(line.avatar, "cover", { width: "1.4em", height: "1.4em", "border-radius": "50%", display: "inline-block", "vertical-align": "middle", "margin-right": "0.4em" })
        : el("span", { display: "inline-flex", width: "1.4em", height: "1.4em", "border-radius": "50%", background: cssColour(line.color), "align-items": "center", "justify-content": "center", "font-size": "0.75em", "vertical-align": "middle", "margin-right": "0.4em", color: "#0B0E1A" }, Array.from(line.name)[0] ?? "?");
      row.append(avatar);
    }
    if (p.showBadges) {
      const roles = new Set([...(line.roles ?? []), ...(line.badge ? [line.badge] : [])]);
      for (const role of ["owner", "mod", "verified", "member"]) {
        if (!roles.has(role as never)) continue;
        if (role === "member" && line.memberBadge) row.append(image(line.memberBadge, "contain", { width: "1em", height: "1em", display: "inline-block", "vertical-align": "middle", "margin-right": "0.25em" }));
        else row.append(el("span", { "margin-right": "0.25em" }, BADGE_TEXT[role]));
      }
    }
    const name = el("span", { color: cssColour(line.color), "font-weight": "700" }, line.name);
    if (look === "tags") Object.assign(name.style, { background: cssColour(line.color, 0.25), padding: "0 0.4em", "border-radius": "4px" });
    row.append(name, el("span", {}, look === "stacked" ? line.text : `: ${line.text}`));
    list.append(row);
  }
  box.style.overflow = "hidden";
  box.replaceChildren(list);
}

// ---- alert ----

export interface AlertShown {
  type: AlertType;
  name: string;
  amount: string;
  message: string;
  n: number;
}

// The alert a layer shows now: the current one with live values, a replayed sample in previews.
export function alertFor(layer: Layer, data: RenderData, clockMs: number, still: boolean): AlertShown | null {
  const p = layer.props;
  const types = p.alertTypes as AlertType[];
  if (data.live) {
    const a = data.alert;
    if (!a || !types.includes(a.type) || (a.value ?? Infinity) < (p.minAmount as number)) return null;
    return { type: a.type, name: a.name, amount: a.amount, message: a.message, n: a.sinceMs };
  }
  const D = p.durationMs as number;
  return { type: types[0], ...SAMPLE_ALERTS[types[0]], n: still ? 1500 : Math.max(0, clockMs) % (D + 1200) };
}

export function alertSignature(a: AlertShown): string {
  return `${a.type}|${a.name}|${a.amount}|${a.message}|${Math.round(a.n)}`;
}

export function drawAlert(box: HTMLElement, layer: Layer, c: DrawContext, a: AlertShown): void {
  const p = layer.props;
  const kind = ALERT_KINDS[a.type];
  const extra = new Map([["name", a.name], ["amount", a.amount], ["message", a.message], ["action", kind.action(a.amount)]]);
  const title = fillTemplate(p.titleTemplate as string, c.data, extra);
  const message = fillTemplate(p.messageTemplate as string, c.data, extra);
  const accent = p.accent as string;
  const layout = p.layout as string;
  const { w, h } = layer.frame;
  const size = Math.max(12, Math.min(h * 0.16, w * 0.06));
  const look = (p.look as string | undefined) ?? "glass";
  const card = el("div", {
    position: "absolute", inset: "0", display: "flex", "flex-direction": layout === "stacked" ? "column" : "row", "align-items": "center",
    "justify-content": "center", gap: `${size * 0.6}px`, padding: `${size * 0.6}px`, "box-sizing": "border-box", color: "#FFFFFF",
    "font-family": font("DejaVu Sans"), "text-align": layout === "icon-left" ? "left" : "center", "border-radius": `${size * 0.7}px`,
    background: look === "solid" ? cssColour(accent) : look === "clean" ? "transparent" : "rgba(12,14,28,0.72)",
    border: look === "neon" ? `2px solid ${cssColour(accent)}` : undefined,
    "box-shadow": look === "neon" && c.quality.effects !== "minimal" ? `0 0 ${size}px ${cssColour(accent)}` : undefined,
  });
  const mediaKind = layout === "text-only" ? "none" : ((p.media as string | undefined) ?? (p.image ? "image" : "icon"));
  if (mediaKind !== "none") {
    const m = mediaPose(a.n);
    const mediaSize = layout === "behind" ? Math.min(w, h) * 0.9 : size * 3;
    const media = mediaKind === "image"
      ? image(pictureAddress(p.image as PictureSource | undefined, c.pictures), "contain", { width: `${mediaSize}px`, height: `${mediaSize}px` })
      : el("div", { "font-size": `${mediaSize * 0.7}px`, "line-height": `${mediaSize}px`, width: `${mediaSize}px`, "text-align": "center", color: cssColour(accent) },
        mediaKind === "emoji" ? ((p.emoji as string | undefined) || kind.emoji) : kind.icon);
    Object.assign(media.style, { transform: `translateY(${(-m.lift * mediaSize).toFixed(2)}px) scale(${m.scale.toFixed(4)})`, flex: "none" });
    if (layout === "behind") Object.assign(media.style, { position: "absolute", opacity: "0.35" });
    card.append(media);
  }
  const texts = el("div", { position: "relative", "min-width": "0" });
  const titleEl = el("div", { "font-size": `${size}px`, "font-weight": "700", "line-height": "1.2" });
  const words = (p.words as string | undefined) ?? "none";
  let k = 0;
  for (const piece of markWords(title, a.name, a.amount)) {
    if (!piece.marked) {
      titleEl.append(document.createTextNode(piece.text));
      continue;
    }
    const mark = el("span", { "font-weight": "900", "white-space": "nowrap" });
    for (const word of piece.text.split(/(\s+)/)) {
      const chars = Array.from(word);
      chars.forEach((ch, i) => {
        const span = el("span", { color: markColour(accent, chars.length > 1 ? i / (chars.length - 1) : 0), display: "inline-block" }, ch);
        if (/\s/.test(ch)) span.style.whiteSpace = "pre";
        if (words === "wave") span.style.transform = `translateY(${(-waveLift(a.n, k) * size).toFixed(2)}px)`;
        if (words === "glow") {
          const f = glowFactor(a.n);
          if (f > 0.01) span.style.textShadow = `0 0 ${(0.35 * size * f).toFixed(2)}px ${cssColour(accent)}, 0 0 ${(0.12 * size * f).toFixed(2)}px ${cssColour(accent)}`;
        }
        mark.append(span);
        k++;
      });
    }
    titleEl.append(mark);
  }
  texts.append(titleEl);
  if (message) texts.append(el("div", { "font-size": `${size * 0.72}px`, opacity: "0.9", "margin-top": `${size * 0.25}px`, "overflow-wrap": "anywhere" }, message));
  card.append(texts);
  box.replaceChildren(card);
}

// ---- goal ----

export function drawGoal(box: HTMLElement, layer: Layer, c: DrawContext): void {
  const p = layer.props;
  const g = goalProgress(p as unknown as GoalProps, c.data);
  const { h } = layer.frame;
  const look = (p.look as string | undefined) ?? "bar";
  const size = Math.max(10, Math.min(h * 0.32, 48));
  const color = cssColour((p.textColor as string | undefined) ?? "#FFFFFF");
  const numbers = p.showNumbers ? `${formatNumber(Math.round(g.current))} / ${formatNumber(g.target)}` : "";
  const label = fillTemplate(p.label as string, c.data);
  const wrap = el("div", { position: "absolute", inset: "0", display: "flex", "flex-direction": "column", "justify-content": "center", gap: `${size * 0.3}px`, color, "font-family": font("DejaVu Sans"), "font-size": `${size}px` });
  const head = el("div", { display: "flex", "justify-content": "space-between", "font-weight": "700" });
  head.append(el("span", {}, label), el("span", {}, look === "inside" ? "" : numbers));
  const barHeight = look === "thin" ? size * 0.35 : look === "inside" ? size * 1.5 : size * 0.8;
  const track = el("div", { position: "relative", height: `${barHeight}px`, background: cssColour(p.track as string), "border-radius": `${barHeight / 2}px`, overflow: "hidden" });
  track.append(el("div", { position: "absolute", left: "0", top: "0", bottom: "0", width: `${(g.ratio * 100).toFixed(3)}%`, background: paintCss(p.barFill as Paint), "border-radius": "inherit" }));
  if (look === "segments") {
    for (let i = 1; i < 10; i++) track.append(el("div", { position: "absolute", top: "0", bottom: "0", left: `${i * 10}%`, width: "2px", background: "rgba(0,0,0,0.45)" }));
  }
  if (look === "inside") track.append(el("div", { position: "absolute", inset: "0", display: "flex", "align-items": "center", "justify-content": "center", "font-weight": "700" }, numbers));
  wrap.append(head, track);
  box.replaceChildren(wrap);
}

// ---- event list ----

const SAMPLE_EVENTS: FeedEvent[] = [
  { id: "e1", ts: 0, type: "superchat", name: "Jamie Chen", amount: "$5.00", value: 5, message: "Love the stream!", text: "Jamie Chen sent $5.00" },
  { id: "e2", ts: 0, type: "member", name: "Alex Moreno", amount: "Member", value: 0, message: "", text: "Alex Moreno became a member" },
  { id: "e3", ts: 0, type: "gift", name: "Sam Okafor", amount: "5", value: 5, message: "", text: "Sam Okafor gifted 5 memberships" },
  { id: "e4", ts: 0, type: "subscriber", name: "Riley Park", amount: "", value: 0, message: "", text: "Riley Park subscribed" },
  { id: "e5", ts: 0, type: "milestone", name: "Casey Lee", amount: "6 months", value: 0, message: "", text: "Casey Lee · member for 6 months" },
  { id: "e6", ts: 0, type: "supersticker", name: "Morgan Wu", amount: "$2.00", value: 2, message: "", text: "Morgan Wu sent a Super Sticker $2.00" },
];

export function eventItems(layer: Layer, data: RenderData): FeedEvent[] {
  const p = layer.props;
  const types = p.types as AlertType[];
  return (data.live ? data.events : SAMPLE_EVENTS).filter((e) => types.includes(e.type)).slice(0, p.maxItems as number);
}

export function drawEventList(box: HTMLElement, layer: Layer, c: DrawContext): void {
  const p = layer.props;
  const look = (p.look as string | undefined) ?? "list";
  const list = el("div", { display: "flex", "flex-direction": "column", gap: p.compact ? "0.2em" : "0.45em", "font-family": font(p.fontFamily as string), "font-size": `${p.fontSize}px`, color: cssColour(p.textColor as string) });
  for (const e of eventItems(layer, c.data)) {
    const row = el("div", {
      display: "flex", gap: "0.5em", "align-items": "center", padding: look === "list" ? "0" : "0.35em 0.7em",
      background: p.background ? cssColour(p.background as string) : look === "list" ? undefined : "rgba(12,14,28,0.7)",
      "border-radius": look === "pills" ? "999px" : look === "cards" ? "8px" : undefined,
    });
    row.append(el("span", { width: "1.2em", "text-align": "center" }, ALERT_KINDS[e.type].icon), el("span", { "overflow-wrap": "anywhere" }, e.text));
    list.append(row);
  }
  box.replaceChildren(list);
}

// ---- label ----

export function labelText(layer: Layer, data: RenderData): string {
  const p = layer.props;
  const source = p.source as string;
  const v = (k: string) => data.vars.get(k) ?? "";
  const amount = source === "latest.superchat" ? v("latest.superchat.amount") : source === "latest.gift" ? v("latest.gift.count") : source === "latest.member" ? v("latest.member.level") : "";
  const extra = new Map([["name", v(`${source}.name`)], ["amount", amount], ["message", source === "latest.superchat" ? v("latest.superchat.message") : ""]]);
  return fillTemplate(p.template as string, data, extra);
}

export function drawLabel(box: HTMLElement, layer: Layer, c: DrawContext): void {
  const p = layer.props;
  const look = (p.look as string | undefined) ?? "plain";
  const accent = (p.accent as string | undefined) ?? "#8B5CF6";
  const text = el("div", {
    display: "inline-block", "font-family": font(p.fontFamily as string), "font-size": `${p.fontSize}px`, color: cssColour(p.textColor as string),
    "font-weight": "700", "white-space": "nowrap", overflow: "hidden", "text-overflow": "ellipsis", "max-width": "100%", "box-sizing": "border-box",
    padding: look === "plain" ? "0" : "0.2em 0.8em", "border-radius": look === "pill" ? "999px" : look === "tag" ? "6px" : undefined,
    background: look === "plain" ? undefined : cssColour(accent, look === "tag" ? 1 : 0.85),
  }, labelText(layer, c.data));
  box.replaceChildren(text);
}

// ---- timer ----

export function timerSeconds(props: Record<string, unknown>, elapsedMs: number): { shown: number; ring: number } {
  const duration = props.durationSec as number;
  const seconds = Math.floor(Math.max(0, elapsedMs) / 1000);
  if (props.mode === "countdown") {
    const left = Math.max(0, duration - seconds);
    return { shown: left, ring: duration > 0 ? left / duration : 0 };
  }
  return { shown: seconds, ring: (seconds % 60) / 60 };
}

// The time a timer layer counts: its playback time when it starts on its own or on a button, else
// nothing; a button layer still waiting shows the clock only when it starts on its own.
export function timerElapsed(layer: Layer, lt: { elapsed: number; waiting: boolean }, times: { timeMs: number | null; clockMs: number }): number {
  const p = layer.props;
  if (times.timeMs === null) return 0;
  if (lt.waiting) return p.autoStart ? times.clockMs : 0;
  return p.autoStart || layer.playback?.startOn ? lt.elapsed : 0;
}

export function timerText(props: Record<string, unknown>, elapsedMs: number): string {
  return clockText(timerSeconds(props, elapsedMs).shown, props.format as "mm:ss" | "hh:mm:ss");
}

export function drawTimer(box: HTMLElement, layer: Layer, elapsedMs: number): void {
  const p = layer.props;
  const look = (p.look as string | undefined) ?? "plain";
  const accent = (p.accent as string | undefined) ?? "#8B5CF6";
  const { shown, ring } = timerSeconds(p, elapsedMs);
  const text = clockText(shown, p.format as "mm:ss" | "hh:mm:ss");
  const wrap = el("div", { position: "absolute", inset: "0", display: "flex", "flex-direction": "column", "align-items": "center", "justify-content": "center", color: cssColour(p.textColor as string), "font-family": font(p.fontFamily as string) });
  if (p.label) wrap.append(el("div", { "font-size": `${(p.fontSize as number) * 0.32}px`, "font-weight": "600", opacity: "0.85" }, p.label as string));
  const digits = el("div", { "font-size": `${p.fontSize}px`, "font-weight": "800", "font-variant-numeric": "tabular-nums", "line-height": "1.1", display: "flex", gap: "0.12em" });
  if (look === "boxes") {
    text.split(":").forEach((part, i) => {
      if (i > 0) digits.append(el("span", {}, ":"));
      digits.append(el("span", { background: cssColour(accent, 0.85), "border-radius": "0.12em", padding: "0 0.12em" }, part));
    });
  } else digits.textContent = text;
  if (look === "ring") {
    const { w, h } = layer.frame;
    const r = Math.max(1, Math.min(w, h) / 2 - 6);
    const round = svg("svg", { width: w, height: h, viewBox: `0 0 ${w} ${h}` });
    (round as SVGElement).style.position = "absolute";
    const circumference = 2 * Math.PI * r;
    round.append(
      svg("circle", { cx: w / 2, cy: h / 2, r, fill: "none", stroke: "rgba(255,255,255,0.15)", "stroke-width": 8 }),
      svg("circle", { cx: w / 2, cy: h / 2, r, fill: "none", stroke: cssColour(accent), "stroke-width": 8, "stroke-linecap": "round", "stroke-dasharray": `${(circumference * ring).toFixed(2)} ${circumference.toFixed(2)}`, transform: `rotate(-90 ${w / 2} ${h / 2})` }),
    );
    box.replaceChildren(round, wrap);
  } else box.replaceChildren(wrap);
  wrap.append(digits);
}
