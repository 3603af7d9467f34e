// The renderer's arithmetic: easings, sampling animations, poses, playback, alert timing,
// timers and the particle engine.
import { describe, expect, it } from "vitest";
import {
  ALERT_KINDS, ANIMATED, ANIMATED_PROPERTIES, EASINGS, PRESETS, alertPose, animationProgress, animationsOf, easeBy, hash, layerTime, markColour, markWords, mediaPose,
  needsFrames, neutralPose, particlesAt, sampledPose, timerText, validateDocument, type Animation, type Layer, type OverlayDocument, type ParticleProps,
} from "../../src/overlay";
import { doc, layer, textLayer, type Json } from "./fixtures";

const valid = (d: Json): OverlayDocument => {
  const r = validateDocument(d);
  if (!r.ok) throw new Error(JSON.stringify(r.problems));
  return r.value;
};
const one = (l: Json, more: Json = {}): [Layer, OverlayDocument] => {
  const d = valid(doc([l], more));
  return [d.layers[0], d];
};
const anim = (a: Json): Animation => ({ id: "a", startMs: 0, durationMs: 1000, easing: "linear", iterations: 1, yoyo: false, fill: "none", tracks: {}, ...a }) as Animation;

describe("easing", () => {
  it("gives 0 at or below 0 and 1 at or above 1 for every name, and linear for an unknown one", () => {
    for (const name of [...EASINGS, "nosuch"]) {
      expect([easeBy(name, -0.5), easeBy(name, 0), easeBy(name, 1), easeBy(name, 2)]).toEqual([0, 0, 1, 1]);
    }
    expect(easeBy("nosuch", 0.3)).toBe(0.3);
  });

  it.each<[string, number, number]>([
    ["ease-in", 0.5, 0.25], ["ease-out", 0.5, 0.75], ["ease-in-out", 0.25, 0.125], ["ease-in-out", 0.75, 0.875],
    ["ease", 0.5, 0.8024033877399112], ["cubic-out", 0.5, 0.875], ["back-out", 0.5, 1.0876975], ["spring", 0.5, 1 - Math.exp(-2.75) * Math.cos(5.5)],
    ["bounce-out", 0.5, 0.765625], ["elastic-out", 0.5, 1.015625],
  ])("%s at %d", (name, t, v) => {
    expect(easeBy(name, t)).toBeCloseTo(v, 5);
  });
});

describe("sampling an animation", () => {
  it.each<[string, Json, number, number | null]>([
    ["two iterations, yoyo, fill forwards, ends at 0", { iterations: 2, yoyo: true, fill: "forwards" }, 2500, 0],
    ["three iterations, yoyo, fill forwards, ends at 1", { iterations: 3, yoyo: true, fill: "forwards" }, 3500, 1],
    ["after the end without a fill it does nothing", {}, 1000, null],
    ["before the start with fill backwards it is at 0", { startMs: 500, fill: "backwards" }, 100, 0],
    ["before the start without a fill it does nothing", { startMs: 500, fill: "forwards" }, 100, null],
    ["the second round of a yoyo runs backwards", { iterations: 2, yoyo: true }, 1250, 0.75],
    ["an infinite one repeats", { iterations: "infinite" }, 10250, 0.25],
    ["a duration below 1 counts as 1", { durationMs: 0, fill: "both" }, 5, 1],
  ])("%s", (_, a, t, expected) => {
    const p = animationProgress(anim(a), t);
    if (expected === null) expect(p).toBeNull();
    else expect(p).toBeCloseTo(expected, 9);
  });

  it("holds the last pose when the layer's playback holds", () => {
    expect(animationProgress(anim({}), 5000, true)).toBe(1);
  });
});

describe("poses", () => {
  it("start from each animated property's neutral value", () => {
    expect(neutralPose()).toEqual(Object.fromEntries(ANIMATED_PROPERTIES.map((p) => [p, ANIMATED[p][0]])));
  });

  it("keeps a layer's own opacity under pulse while the scale changes", () => {
    const [l, d] = one(textLayer("t", "x", { opacity: 0.5, animations: [{ id: "p", preset: "pulse", startMs: 0, durationMs: 1600, iterations: "infinite", easing: "linear" }] }));
    const pose = sampledPose(animationsOf(l, d), 800);
    expect(pose.opacity).toBe(1);
    expect(l.opacity * pose.opacity).toBe(0.5);
    expect(pose.scale).toBeCloseTo(1.08, 9);
  });

  it("multiplies scales, adds moves, and clamps the sum to the property's range", () => {
    const a1 = anim({ tracks: { scale: [{ t: 0, v: 8 }], x: [{ t: 0, v: 15000 }] }, fill: "both" });
    const a2 = anim({ id: "b", tracks: { scale: [{ t: 0, v: 5 }], x: [{ t: 0, v: 15000 }] }, fill: "both" });
    const pose = sampledPose([a1, a2], 10);
    expect([pose.scale, pose.x]).toEqual([20, 20000]);
  });

  it("follows each keyframe segment's own easing and extends past 1 along the last slope", () => {
    const frames = [{ t: 0, v: 0, ease: "ease-in" as const }, { t: 0.5, v: 100 }, { t: 1, v: 200 }];
    expect(sampledPose([anim({ tracks: { x: frames } })], 250).x).toBeCloseTo(25, 9);
    expect(sampledPose([anim({ tracks: { x: frames } })], 750).x).toBeCloseTo(150, 9);
    // back-out overshoots: the value goes on along the last segment.
    const over = sampledPose([anim({ easing: "back-out", tracks: { x: frames } })], 600).x;
    expect(over).toBeGreaterThan(200);
  });

  it("plays a preset's tracks when the animation has none of its own", () => {
    const pose = sampledPose([anim({ preset: "fade-in", durationMs: 700, easing: "linear" })], 350);
    expect(pose.opacity).toBeCloseTo(0.5, 9);
    expect(Object.values(PRESETS).filter((p) => p.group === "in").every((p) => p.fill === "backwards")).toBe(true);
    expect(Object.values(PRESETS).filter((p) => p.group === "loop").every((p) => p.iterations === "infinite")).toBe(true);
  });

  it("maps the older form: in after its delay, idle after the in, out before the timeline's end", () => {
    const [l, d] = one(textLayer("t", "x", { animation: { in: { preset: "slide-up", delayMs: 300, durationMs: 500 }, idle: { preset: "glow" }, out: { preset: "bounce", durationMs: 400 } } }), { timeline: { durationMs: 5000 } });
    expect(animationsOf(l, d).map((a) => [a.preset, a.startMs, a.durationMs, a.iterations, a.fill])).toEqual([
      ["slide-in-up", 300, 500, 1, "backwards"], ["glow-pulse", 800, 2000, "infinite", "none"], ["pop-out", 4600, 400, 1, "forwards"],
    ]);
    expect(sampledPose(animationsOf(l, d), 0).y).toBe(200);
  });
});

describe("playback", () => {
  const times = (clockMs: number, sincePress?: Record<string, number>) => ({ timeMs: clockMs % 3000, clockMs, sincePress });
  const go = [{ key: "go", label: "Go", type: "button" }];
  it.each<[string, Json, ReturnType<typeof times>, Partial<ReturnType<typeof layerTime>>]>([
    ["without playback: the timeline and the clock", {}, times(7000), { t: 1000, elapsed: 7000, waiting: false }],
    ["with playback: the clock, holding", { playback: { loop: false } }, times(7000), { t: 7000, hold: true }],
    ["looping every 2.5 s", { playback: { loop: true, everyMs: 2500 } }, times(7000), { t: 2000, hold: false }],
    ["looping at the end of its animations", { playback: { loop: true }, animations: [{ id: "a", startMs: 0, durationMs: 1500 }] }, times(7000), { t: 1000 }],
    ["waiting for a button", { playback: { startOn: "go" } }, times(7000), { t: 0, elapsed: 0, waiting: true }],
    ["pressed 1.2 s ago", { playback: { startOn: "go" } }, times(7000, { go: 1200 }), { t: 1200, elapsed: 1200, waiting: false }],
  ])("%s", (_, more, t, expected) => {
    const [l, d] = one(textLayer("t", "x", more), { vars: go });
    expect(layerTime(l, animationsOf(l, d), t)).toMatchObject(expected);
  });

  it("draws a still picture in the neutral pose", () => {
    const [l, d] = one(textLayer("t", "x"));
    expect(layerTime(l, animationsOf(l, d), { timeMs: null, clockMs: 5000 }).t).toBeNull();
  });

  it("says which documents need frames, ticks or nothing", () => {
    const q = { effects: "full" as const, particles: 1, still: false };
    const need = (layers: Json[], quality = q, vars: Json[] = []) => needsFrames(valid(doc(layers, { vars })), quality);
    const moving = textLayer("t", "x", { animations: [{ id: "a", startMs: 0, durationMs: 100 }] });
    const timer = layer("c", "timer", { mode: "countdown", fontFamily: "DejaVu Sans", fontSize: 40, textColor: "#FFFFFF" });
    expect(need([moving])).toBe("frames");
    expect(need([moving], { ...q, still: true })).toBe("none");
    expect(need([textLayer("t", "x", { look: { kind: "neon" } })])).toBe("frames");
    expect(need([textLayer("t", "x", { look: { kind: "neon" }, playback: { startOn: "go" } })], q, go)).toBe("none");
    expect(need([timer, textLayer("t", "x")])).toBe("ticks");
    expect(need([layer("p", "particles")])).toBe("frames");
    expect(need([{ ...moving, visible: false }])).toBe("none");
  });
});

describe("alerts", () => {
  const frame = { w: 600, h: 200 };
  it("is gone at its duration and fades out over its last 450 ms", () => {
    expect(alertPose(6000, 6000, "pop", frame)).toBeNull();
    expect(alertPose(-1, 6000, "pop", frame)).toBeNull();
    expect(alertPose(5775, 6000, "pop", frame)!.opacity).toBeCloseTo(0.875, 9);
    expect(alertPose(5775, 6000, "pop", frame)!.y).toBeCloseTo(-0.12 * 200 * 0.125, 9);
    expect(alertPose(3000, 6000, "pop", frame)).toMatchObject({ opacity: 1, scale: 1, x: 0, y: 0 });
  });

  it.each<[string, number, Json]>([
    ["pop", 0, { scale: 0.55, opacity: 0 }],
    ["rise", 0, { y: 90, opacity: 0 }],
    ["slide", 0, { x: -240 }],
    ["drop", 0, { y: -180, opacity: 0 }],
    ["zoom", 0, { scale: 1.6, blur: 14, opacity: 0 }],
    ["fade", 350, { opacity: 0.875 }],
  ])("enters by %s", (entrance, n, expected) => {
    const pose = alertPose(n, 6000, entrance as never, frame)!;
    for (const [k, v] of Object.entries(expected)) expect(pose[k as keyof typeof pose]).toBeCloseTo(v as number, 9);
  });

  it("pops its media in from 60 %", () => {
    expect(mediaPose(0).scale).toBe(0.6);
    expect(mediaPose(640).scale).toBeCloseTo(1, 9);
    expect(mediaPose(300).lift).toBe(0);
  });

  it.each<[keyof typeof ALERT_KINDS, string, string]>([
    ["superchat", "$5.00", "sent $5.00!"], ["superchat", "", "sent a Super Chat!"], ["supersticker", "$2.00", "sent a $2.00 sticker!"],
    ["gift", "1", "gifted 1 membership!"], ["gift", "5", "gifted 5 memberships!"], ["gift", "", "gifted memberships!"],
    ["milestone", "6 months", "has been a member for 6 months!"], ["milestone", "", "hit a milestone!"], ["subscriber", "", "just subscribed!"],
  ])("%s with %j: %j", (type, amount, action) => {
    expect(ALERT_KINDS[type].action(amount)).toBe(action);
  });

  it("marks the name and the amount, the longer first where both start", () => {
    expect(markWords("Jo Jo Bee sent Jo $5", "Jo", "Jo Jo")).toEqual([
      { text: "Jo Jo", marked: true }, { text: " Bee sent ", marked: false }, { text: "Jo", marked: true }, { text: " $5", marked: false },
    ]);
    expect(markWords("nothing here", "  ", "")).toEqual([{ text: "nothing here", marked: false }]);
    expect([markColour("#000000", 0), markColour("#000000", 1), markColour("#FF0000", 0.5)]).toEqual(["#4D4D4D", "#34D3F2", "#9A90A0"]);
  });
});

describe("timers", () => {
  it.each<[Json, number, string]>([
    [{ mode: "countdown", durationSec: 300, format: "mm:ss" }, 301000, "00:00"],
    [{ mode: "countdown", durationSec: 300, format: "mm:ss" }, 1999, "04:59"],
    [{ mode: "countup", durationSec: 0, format: "mm:ss" }, 3725000, "62:05"],
    [{ mode: "countup", durationSec: 0, format: "hh:mm:ss" }, 3725000, "01:02:05"],
    [{ mode: "countdown", durationSec: 86400, format: "hh:mm:ss" }, 0, "24:00:00"],
  ])("%j after %d ms shows %j", (props, elapsed, text) => {
    expect(timerText(props, elapsed)).toBe(text);
  });
});

describe("particles", () => {
  const props = (more: Json = {}): ParticleProps => valid(doc([layer("p", "particles", more)])).layers[0].props as unknown as ParticleProps;

  // The same hash in exact integer arithmetic, to hold the 32-bit wrapping to account.
  const reference = (seed: number, i: number, c: number) => {
    const M = (1n << 32n) - 1n;
    let x = (BigInt(seed) ^ ((BigInt(i + 1) * 2654435761n) & M) ^ ((BigInt(c + 1) * 2246822507n) & M)) & M;
    x ^= x >> 16n;
    x = (x * 2146121005n) & M;
    x ^= x >> 15n;
    x = (x * 2221713035n) & M;
    x ^= x >> 16n;
    return Number(x) / 2 ** 32;
  };

  it.each([[1, 0, 0], [1, 0, 1], [42, 17, 9], [2147483647, 299, 11], [0, 1e6, 3]])("hashes seed %d, particle %d, key %d", (seed, i, c) => {
    const h = hash(seed, i, c);
    expect(h).toBe(reference(seed, i, c));
    expect(h >= 0 && h < 1).toBe(true);
  });

  it("gives the same particles for the same seed and time, and others for another seed", () => {
    const a = particlesAt(props({ seed: 42 }), 2500, 400, 300);
    expect(particlesAt(props({ seed: 42 }), 2500, 400, 300)).toEqual(a);
    expect(a.length).toBeGreaterThan(10);
    expect(particlesAt(props({ seed: 43 }), 2500, 400, 300)).not.toEqual(a);
  });

  it("draws about three in ten at a share of 0.3, always the same ones", () => {
    const p = props({ rate: 200, max: 300, lifeMinMs: 3000, lifeMaxMs: 3000, opacityEnd: 1, fadeIn: 0 });
    const all = particlesAt(p, 5000, 400, 300).map((x) => x.i);
    const some = particlesAt(p, 5000, 400, 300, 0.3).map((x) => x.i);
    expect(all.length).toBe(300);
    expect(some.length / all.length).toBeGreaterThan(0.2);
    expect(some.length / all.length).toBeLessThan(0.4);
    expect(some.every((i) => all.includes(i))).toBe(true);
    expect(particlesAt(p, 5000, 400, 300, 0.3).map((x) => x.i)).toEqual(some);
    expect(particlesAt(p, 5000, 400, 300, 0)).toEqual([]);
  });

  it("releases bursts together and keeps at most max alive", () => {
    const p = props({ mode: "burst", burstCount: 10, burstEveryMs: 1000, max: 25, lifeMinMs: 5000, lifeMaxMs: 5000, prewarm: false, opacityEnd: 1, fadeIn: 0 });
    const at = particlesAt(p, 4500, 400, 300);
    expect(at.map((x) => x.i)).toEqual(Array.from({ length: 25 }, (_, k) => 25 + k));
    expect(particlesAt(p, 500, 400, 300).map((x) => x.i)).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
  });

  it("moves a particle by speed, gravity and drag from the centre", () => {
    const p = props({ rate: 1, lifeMinMs: 10000, lifeMaxMs: 10000, prewarm: false, speedMin: 100, speedMax: 100, angle: 0, spread: 0, gravityY: 200, fadeIn: 0, opacityEnd: 1, sizeJitter: 0 });
    const [first] = particlesAt(p, 2000, 400, 300);
    expect(first.x).toBeCloseTo(200 + 200, 6);
    expect(first.y).toBeCloseTo(150 + 200 * 2, 6);
    const dragged = particlesAt({ ...p, drag: 1 }, 2000, 400, 300)[0];
    expect(dragged.x).toBeCloseTo(200 + 100 * (1 - Math.exp(-2)), 6);
    expect(dragged.y).toBeCloseTo(150 + 200 * (2 - (1 - Math.exp(-2))), 6);
  });
});
