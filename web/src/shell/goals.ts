// The streamer's goals ("hx.goals.v1": at most 30, each `name`, `title`, `current`, `target`)
// and the plugins' changes to them ("goals.set", "goals.add"): the name rule, the limits, the
// percentage, and which goals a change made new or different (for "goals.change").
export const GOALS_KEY = "hx.goals.v1";
export const MAX_GOALS = 30;
export const MAX_GOAL_VALUE = 1_000_000_000_000;
export const GOAL_CANT = "That goal can't be made (its name, or there are already 30 goals).";

export type Goal = { name: string; title: string; current: number; target: number };
export type GoalRecord = Goal & { percent: number };

const NAME = /^[a-z0-9_]{1,24}$/;
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const limited = (v: unknown): number | null => (finite(v) ? Math.min(MAX_GOAL_VALUE, Math.max(0, v)) : null);
const cutUnits = (v: string, max: number) => v.slice(0, max);

export const goalPercent = (g: Goal): number =>
  g.target > 0 ? Math.min(100, Math.max(0, Math.round((g.current / g.target) * 100))) : 0;
export const goalRecord = (g: Goal): GoalRecord => ({ ...g, percent: goalPercent(g) });

// The stored list ({state, version} or the bare list), keeping only well-formed goals.
export function readGoals(raw: unknown): Goal[] {
  const wrapper = typeof raw === "object" && raw !== null && !Array.isArray(raw) ? (raw as Record<string, unknown>) : null;
  const list = Array.isArray(raw) ? raw : Array.isArray(wrapper?.state) ? wrapper.state : Array.isArray(wrapper?.goals) ? wrapper.goals : [];
  const out: Goal[] = [];
  for (const v of list as unknown[]) {
    const g = v as Partial<Goal> | null;
    if (typeof g !== "object" || g === null || typeof g.name !== "string" || !NAME.test(g.name)) continue;
    if (out.some((o) => o.name === g.name) || out.length >= MAX_GOALS) continue;
    out.push({
      name: g.name,
      title: typeof g.title === "string" ? cutUnits(g.title, 60) : g.name,
      current: limited(g.current) ?? 0,
      target: limited(g.target) ?? 100,
    });
  }
  return out;
}

// The list after "goals.set" {name, current, target, title}, and the goal made; GOAL_CANT thrown.
export function setGoal(goals: readonly Goal[], args: Record<string, unknown>): { goals: Goal[]; goal: Goal } {
  const name = typeof args.name === "string" ? args.name.slice(0, 24) : "";
  if (!NAME.test(name)) throw GOAL_CANT;
  const old = goals.find((g) => g.name === name);
  if (old === undefined && goals.length >= MAX_GOALS) throw GOAL_CANT;
  const goal: Goal = {
    name,
    title: cutUnits(typeof args.title === "string" ? args.title : old?.title ?? name, 60),
    current: limited(args.current) ?? old?.current ?? 0,
    target: limited(args.target) ?? old?.target ?? 100,
  };
  return { goals: old === undefined ? [...goals, goal] : goals.map((g) => (g === old ? goal : g)), goal };
}

// "goals.add" {name, amount}: the current value moved by the amount (a new goal starts at 0), never below 0.
export function addToGoal(goals: readonly Goal[], args: Record<string, unknown>): { goals: Goal[]; goal: Goal } {
  const name = typeof args.name === "string" ? args.name.slice(0, 24) : "";
  const old = goals.find((g) => g.name === name);
  const current = Math.max(0, (old?.current ?? 0) + (finite(args.amount) ? args.amount : 0));
  return setGoal(goals, { name, current });
}

// The goals of `after` that are new, or whose current value, target or title differ from `before`.
export function changedGoals(before: readonly Goal[], after: readonly Goal[]): Goal[] {
  return after.filter((g) => {
    const old = before.find((o) => o.name === g.name);
    return old === undefined || old.current !== g.current || old.target !== g.target || old.title !== g.title;
  });
}

type Store = Pick<Storage, "getItem" | "setItem">;

export type Goals = {
  list: () => readonly Goal[];
  set: (args: Record<string, unknown>) => GoalRecord;
  add: (args: Record<string, unknown>) => GoalRecord;
  onChange: (listener: (before: readonly Goal[], after: readonly Goal[]) => void) => () => void;
};

// The goal list over the page's stored values; a change is written and then told.
export function createGoals(storage: Store | null): Goals {
  const read = (): Goal[] => {
    try {
      return readGoals(JSON.parse(storage?.getItem(GOALS_KEY) ?? "null"));
    } catch {
      return [];
    }
  };
  let goals = read();
  const listeners = new Set<(before: readonly Goal[], after: readonly Goal[]) => void>();
  const commit = (next: { goals: Goal[]; goal: Goal }): GoalRecord => {
    const before = goals;
    goals = next.goals;
    try {
      storage?.setItem(GOALS_KEY, JSON.stringify(goals));
    } catch {
      // A full store keeps the goals for this page's life.
    }
    for (const l of [...listeners]) l(before, goals);
    return goalRecord(next.goal);
  };
  return {
    list: () => goals,
    set: (args) => commit(setGoal(goals, args)),
    add: (args) => commit(addToGoal(goals, args)),
    onChange: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}
