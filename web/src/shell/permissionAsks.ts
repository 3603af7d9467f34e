// The queue of permission asks ("permission.request" app calls): one dialog at a time, the first
// of the queue. An ask for a plugin and permission already waiting joins it, and every call that
// joined gets the one answer. Allowing grants the permission through `plugin_grant`.
import { flag, text, type AppCall, type CallArgs } from "./appCalls";

export type PermissionAsk = {
  n: number;
  plugin: string;
  pluginName: string;
  permission: string;
  title: string;
  description: string;
  sensitive: boolean;
  why: string;
};
type Waiting = PermissionAsk & { answers: { resolve: (v: boolean) => void; reject: (e: unknown) => void }[] };
export type Grant = (plugin: string, permission: string) => Promise<unknown>;

export type PermissionAsks = {
  ask: (args: CallArgs, call: AppCall) => Promise<boolean>;
  current: () => PermissionAsk | null;
  waiting: () => number;
  // The streamer's answer to the dialog shown; a second answer while one is carried out is ignored.
  answer: (allowed: boolean) => Promise<void>;
  subscribe: (listener: () => void) => () => void;
  // Every waiting ask ends with this failure (the shell stops).
  drop: (sentence: string) => void;
};

export function createPermissionAsks(grant: Grant, onGranted: (record: unknown) => void = () => undefined): PermissionAsks {
  let queue: Waiting[] = [];
  let counter = 0;
  let busy = false;
  let shown: PermissionAsk | null = null;
  const listeners = new Set<() => void>();
  const changed = () => {
    const w = queue[0];
    shown = w === undefined ? null : {
      n: w.n, plugin: w.plugin, pluginName: w.pluginName, permission: w.permission, title: w.title,
      description: w.description, sensitive: w.sensitive, why: w.why,
    };
    listeners.forEach((l) => l());
  };

  return {
    ask: (args, call) => new Promise<boolean>((resolve, reject) => {
      const permission = text(args.permission, 60);
      const same = queue.find((q) => q.plugin === call.plugin && q.permission === permission);
      if (same) return void same.answers.push({ resolve, reject });
      const title = text(args.title, 100);
      queue.push({
        n: ++counter,
        plugin: call.plugin,
        pluginName: typeof call.name === "string" && call.name !== "" ? call.name : call.plugin,
        permission,
        title: title === "" ? permission : title,
        description: text(args.description, 400),
        sensitive: flag(args.sensitive),
        why: text(args.why, 200),
        answers: [{ resolve, reject }],
      });
      changed();
    }),
    current: () => shown,
    waiting: () => queue.length,
    answer: async (allowed) => {
      const first = queue[0];
      if (first === undefined || busy) return;
      busy = true;
      try {
        if (!allowed) {
          for (const a of first.answers) a.resolve(false);
          return;
        }
        try {
          onGranted(await grant(first.plugin, first.permission));
          for (const a of first.answers) a.resolve(true);
        } catch (error) {
          for (const a of first.answers) a.reject(error);
        }
      } finally {
        queue = queue.filter((q) => q !== first);
        busy = false;
        changed();
      }
    },
    subscribe: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    drop: (sentence) => {
      const all = queue;
      queue = [];
      for (const q of all) for (const a of q.answers) a.reject(sentence);
      changed();
    },
  };
}
