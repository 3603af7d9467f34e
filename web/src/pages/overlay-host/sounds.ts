// The overlay's sounds: which sound variables fire at a moment (by their trigger), and playing
// them through one audio element per address.
import { currentValue, goalProgress, isShown, layerTime, animationsOf, type GoalProps, type OverlayDocument, type RenderData, type Times } from "../../overlay";
import { alertFor, timerElapsed, timerSeconds } from "../../overlay/draw";
import type { SoundEntry } from "./checks";

export const START_WINDOW_MS = 15_000;
export const FIRST_PRESS_WINDOW_MS = 4000;

export interface SoundMoment {
  doc: OverlayDocument;
  values: Record<string, unknown>;
  since: number | undefined;
  data: RenderData;
  times: Times;
  // The id and start of the current alert, if any.
  alert: { id: string; startMs: number } | null;
  nowMs: number;
}

// Remembers what it saw at the last check and answers the sound variables to play now.
export class SoundTriggers {
  private first = true;
  private since: number | undefined;
  private presses = new Map<string, number>();
  private alertId: string | null = null;
  private goals = new Map<string, number>();
  private timers = new Map<string, number>();

  check(m: SoundMoment): string[] {
    const fire: string[] = [];
    const first = this.first;
    this.first = false;
    const sinceChanged = m.since !== undefined && m.since !== this.since;
    this.since = m.since;
    const newAlert = m.alert !== null && m.alert.id !== this.alertId;
    this.alertId = m.alert?.id ?? null;
    const goalsReached = this.goalsReached(m);
    const timersDone = this.timersDone(m);
    for (const v of m.doc.vars) {
      if (v.type !== "sound" || !v.on) continue;
      switch (v.on) {
        case "start":
          if (sinceChanged && m.nowMs - m.since! <= START_WINDOW_MS) fire.push(v.key);
          break;
        case "press": {
          const button = m.doc.vars.find((b) => b.key === v.button && b.type === "button");
          const at = button ? currentValue(button, m.values) : undefined;
          if (typeof at !== "number") break;
          const before = this.presses.get(v.key);
          this.presses.set(v.key, at);
          if (before === undefined ? first && m.nowMs - at <= FIRST_PRESS_WINDOW_MS : before !== at) fire.push(v.key);
          break;
        }
        case "alert":
          if (newAlert && !first && this.alertShown(m)) fire.push(v.key);
          break;
        case "goal":
          if (goalsReached) fire.push(v.key);
          break;
        case "timer":
          if (timersDone) fire.push(v.key);
          break;
      }
    }
    return fire;
  }

  private alertShown(m: SoundMoment): boolean {
    return m.doc.layers.some((l) => l.type === "alert" && isShown(l, m.data) && alertFor(l, m.data, m.times.clockMs, false) !== null);
  }

  // Whether a visible goal layer's progress went from below its target to it, with live values.
  private goalsReached(m: SoundMoment): boolean {
    let reached = false;
    for (const l of m.doc.layers) {
      if (l.type !== "goal" || !isShown(l, m.data) || !m.data.live) continue;
      const ratio = goalProgress(l.props as unknown as GoalProps, m.data).ratio;
      const before = this.goals.get(l.id);
      this.goals.set(l.id, ratio);
      if (before !== undefined && before < 1 && ratio >= 1) reached = true;
    }
    return reached;
  }

  // Whether a visible countdown reached 0 from above.
  private timersDone(m: SoundMoment): boolean {
    let done = false;
    for (const l of m.doc.layers) {
      if (l.type !== "timer" || l.props.mode !== "countdown" || !isShown(l, m.data)) continue;
      const lt = layerTime(l, animationsOf(l, m.doc), m.times);
      const left = timerSeconds(l.props, timerElapsed(l, lt, m.times)).shown;
      const before = this.timers.get(l.id);
      this.timers.set(l.id, left);
      if (before !== undefined && before > 0 && left === 0) done = true;
    }
    return done;
  }
}

// One audio element per address, reused.
export class SoundPlayer {
  private elements = new Map<string, HTMLAudioElement>();

  play(s: SoundEntry): void {
    let a = this.elements.get(s.url);
    if (!a) {
      a = new Audio();
      a.preload = "auto";
      a.src = s.url;
      this.elements.set(s.url, a);
    }
    const audio = a;
    audio.pause();
    audio.volume = s.volume;
    audio.ontimeupdate = s.end > s.start ? () => {
      if (audio.currentTime >= s.end) audio.pause();
    } : null;
    try {
      audio.currentTime = s.start;
    } catch {
      // Not seekable yet; it plays from the start.
    }
    // A browser source may refuse to play before the page was used; that is not an error here.
    audio.play().catch(() => undefined);
  }
}
