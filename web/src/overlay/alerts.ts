// Alerts: the kinds with their icon, emoji and action text; the pose an alert layer takes over an
// alert's life; the pop of its media; and the marked words of its title.
import type { AlertType } from "./document";
import { easeBy, neutralPose, type Pose } from "./motion";

export const ALERT_KINDS: Record<AlertType, { icon: string; emoji: string; action: (amount: string) => string }> = {
  superchat: { icon: "♥", emoji: "🎉", action: (a) => (a ? `sent ${a}!` : "sent a Super Chat!") },
  supersticker: { icon: "★", emoji: "💖", action: (a) => (a ? `sent a ${a} sticker!` : "sent a Super Sticker!") },
  member: { icon: "♛", emoji: "⭐", action: () => "just became a member!" },
  gift: { icon: "✦", emoji: "🎁", action: (a) => (a === "1" ? `gifted ${a} membership!` : a ? `gifted ${a} memberships!` : "gifted memberships!") },
  milestone: { icon: "⚑", emoji: "🏆", action: (a) => (a ? `has been a member for ${a}!` : "hit a milestone!") },
  subscriber: { icon: "+", emoji: "🔔", action: () => "just subscribed!" },
};

// What previews show for each kind.
export const SAMPLE_ALERTS: Record<AlertType, { name: string; amount: string; message: string }> = {
  superchat: { name: "Jamie Chen", amount: "$5.00", message: "Love the stream!" },
  supersticker: { name: "Jamie Chen", amount: "$2.00", message: "" },
  member: { name: "Alex Moreno", amount: "Member", message: "" },
  gift: { name: "Sam Okafor", amount: "5", message: "" },
  milestone: { name: "Alex Moreno", amount: "6 months", message: "Half a year already!" },
  subscriber: { name: "Riley Park", amount: "", message: "" },
};

const clamp = (x: number) => Math.min(1, Math.max(0, x));
const cubicOut = (x: number) => 1 - (1 - x) ** 3;
const backOut = (x: number, k: number) => 1 + (k + 1) * (x - 1) ** 3 + k * (x - 1) ** 2;
export const ramp = (n: number) => clamp((n - 420) / 400);

export type Entrance = "pop" | "rise" | "slide" | "drop" | "zoom" | "fade";

// The pose of an alert layer n ms into an alert of D ms; null while it is not shown.
export function alertPose(n: number, D: number, entrance: Entrance, frame: { w: number; h: number }): Pose | null {
  if (!(n >= 0 && n < D)) return null;
  const pose = neutralPose();
  const d = clamp(n / 700);
  switch (entrance) {
    case "pop":
      pose.scale = 0.55 + 0.45 * backOut(d, 2.2);
      pose.opacity = cubicOut(clamp(2.2 * d));
      break;
    case "rise":
      pose.y = 0.45 * frame.h * (1 - cubicOut(d));
      pose.opacity = cubicOut(clamp(1.6 * d));
      break;
    case "slide":
      pose.x = -0.4 * frame.w * (1 - backOut(d, 1.2));
      pose.opacity = cubicOut(clamp(1.6 * d));
      break;
    case "drop":
      pose.y = -0.9 * frame.h * (1 - easeBy("bounce-out", d));
      pose.opacity = clamp(4 * d);
      break;
    case "zoom":
      pose.scale = 1 + 0.6 * (1 - cubicOut(d));
      pose.opacity = cubicOut(d);
      pose.blur = 14 * (1 - cubicOut(d));
      break;
    case "fade":
      pose.opacity = cubicOut(d);
      break;
  }
  if (n > D - 450) {
    const e = clamp((n - D + 450) / 450) ** 3;
    pose.opacity *= 1 - e;
    pose.scale *= 1 - 0.08 * e;
    pose.y -= 0.12 * frame.h * e;
  }
  return pose;
}

// The media's scale and its lift as a share of its own size.
export function mediaPose(n: number): { scale: number; lift: number } {
  const scale = n < 120 ? 0.6 : 0.6 + 0.4 * backOut(clamp((n - 120) / 520), 2.4);
  return { scale, lift: 0.035 * Math.sin((2 * Math.PI * n) / 1700) * ramp(n) };
}

export interface TitlePiece {
  text: string;
  marked: boolean;
}

// The title cut into plain and marked pieces: the name and the amount wherever they occur, the
// longer one tried first at each place.
export function markWords(title: string, name: string, amount: string): TitlePiece[] {
  const words = [name.trim() ? name : "", amount.trim() ? amount : ""].filter(Boolean).sort((a, b) => b.length - a.length);
  const pieces: TitlePiece[] = [];
  let plain = "";
  for (let i = 0; i < title.length; ) {
    const hit = words.find((w) => title.startsWith(w, i));
    if (hit) {
      if (plain) pieces.push({ text: plain, marked: false });
      plain = "";
      pieces.push({ text: hit, marked: true });
      i += hit.length;
    } else {
      plain += title[i++];
    }
  }
  if (plain) pieces.push({ text: plain, marked: false });
  return pieces;
}

function channels(hex: string): [number, number, number] {
  return [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)) as [number, number, number];
}
const mix = (a: [number, number, number], b: [number, number, number], t: number) => a.map((x, i) => Math.round(x + (b[i] - x) * t)) as [number, number, number];
const hex = (c: [number, number, number]) => "#" + c.map((x) => x.toString(16).padStart(2, "0")).join("").toUpperCase();

// The colour of a marked character: the accent lightened 30 %, moving toward cyan along its word.
export function markColour(accent: string, place: number): string {
  const base = mix(channels(accent), [255, 255, 255], 0.3);
  return hex(mix(base, [0x34, 0xd3, 0xf2], place));
}

export function waveLift(n: number, k: number): number {
  return 0.09 * Math.sin((2.2 * Math.PI * n) / 1000 - 0.55 * k) * ramp(n);
}

export function glowFactor(n: number): number {
  return (0.55 + 0.45 * Math.sin((1.6 * Math.PI * n) / 1000)) * ramp(n);
}
