// The page's AI task queue and the plugins' AI requests ("plugin://ai") that go through it. A
// task runs as a job of the maker's service (POST /api/v1/ai/jobs, then its state every 900 ms),
// at most as many at once as the streamer's AI worker setting allows, oldest first; a start
// refused for want of a worker or of the connection goes back to the queue for 4 s. Each plugin
// request is answered exactly once with `plugin_ai_done`: the answer, or one sentence; what still
// waits when the shell stops is answered too.
import { ServiceError, type ServiceClient } from "../native/service";
import { SHELL_STOPPED } from "./appCalls";

export const POLL_MS = 900;
export const RETRY_MS = 4000;
export const FINISHED_KEPT = 5;
export const TASK_FEATURE = "plugin-ask";

export const AI_TEXT = {
  creditsBack: "The AI couldn't do it. Your credits were given back.",
  gone: "This AI request isn't on Halvetrix any more.",
  stoppedEarly: "You stopped it before it started. Nothing was charged.",
  couldnt: "The AI couldn't do it. Try again.",
  noAnswer: "The AI couldn't answer.",
  waitWorker: "Waiting for a free worker",
  waitConnection: "Waiting for the connection",
} as const;
const START_ERRORS: Record<string, string> = {
  ai_off: "Turn on AI in Settings → AI first.",
  ai_unavailable: "AI isn't available on Halvetrix right now. Try again later.",
  too_many_jobs: "Wait for your other AI requests to finish.",
  rate_limited: "That's a lot of AI at once. Wait a moment and try again.",
  validation_error: "Something in the request wasn't right. Try again with a few more words.",
  offline: "Can't reach Halvetrix right now. Check your connection.",
  unauthorized: "Sign in to use AI.",
  invalid_token: "Sign in to use AI.",
};
const TONES = new Set(["friendly", "hype", "chill", "professional", "funny"]);

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj | null => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Obj) : null);
const str = (v: unknown): string => (typeof v === "string" ? v : "");

// The sentence for a start the service refused.
export function aiStartErrorText(thrown: unknown): string {
  const e = thrown instanceof ServiceError ? thrown : null;
  const code = e === null ? "error" : e.status === 0 ? "offline" : e.code;
  if (code === "not_enough_credits") return `${e?.message ?? ""} Your credits start over at the beginning of next month.`.trim();
  return START_ERRORS[code] ?? (e?.message || AI_TEXT.couldnt);
}

export type AiTask = {
  id: number;
  title: string;
  plugin: string | null;
  state: "queued" | "running" | "done" | "failed" | "stopped";
  progress: string | null;
  error: string | null;
};
export type AiContext = { channel?: string; language: string; tone?: string };
export type AiDeps = {
  service: Pick<ServiceClient, "request">;
  workers: () => number;
  context: () => { channel?: string | null; language?: string | null; tone?: string | null };
  done: (plugin: string, run: number, request: number, answer: unknown, error: string | null) => Promise<unknown>;
  setTimeout: (run: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
};

type Entry = {
  task: AiTask;
  input: Obj;
  finish: (answer: unknown, error: string | null) => void;
  job: string | null;
  notBefore: boolean; // waiting out a retry
  timer: unknown;
};

// "{name}: {prefix}{prompt}": runs of white space made single blanks, the prompt cut to 70 units
// and the title to 120.
export function taskTitle(r: Obj): string {
  const prompt = str(r.prompt).replace(/\s+/g, " ").slice(0, 70);
  const mode = str(r.mode) || "ask";
  const prefix = mode === "classify" ? "sort: " : mode === "translate" ? `to ${str(r.language) || "English"}: ` : obj(r.image) !== null ? "look: " : "";
  return `${str(r.name) || str(r.plugin)}: ${prefix}${prompt}`.slice(0, 120);
}

export function jobInput(r: Obj, ctx: ReturnType<AiDeps["context"]>): Obj {
  const c: AiContext = { language: ctx.language || "auto" };
  if (ctx.channel) c.channel = ctx.channel;
  if (ctx.tone && TONES.has(ctx.tone)) c.tone = ctx.tone;
  const history = Array.isArray(r.history) ? r.history : [];
  const labels = Array.isArray(r.labels) ? r.labels : null;
  return {
    ctx: c,
    plugin: { id: str(r.plugin), name: str(r.name) },
    mode: str(r.mode) || "ask",
    prompt: str(r.prompt),
    ...(str(r.system) !== "" ? { system: r.system } : {}),
    ...(r.json === true ? { json: true } : {}),
    ...(obj(r.image) !== null ? { image: r.image } : {}),
    ...(history.length > 0 ? { history } : {}),
    ...(labels !== null ? { labels } : {}),
    ...(str(r.language) !== "" ? { language: r.language } : {}),
  };
}

export type AiTasks = {
  take: (payload: unknown) => void;
  tasks: () => AiTask[];
  stopTask: (id: number) => void;
  // Answers every request still waiting with the shell's sentence; nothing runs afterwards.
  stop: () => void;
  onChange: (listener: () => void) => () => void;
};

export function createAiTasks(deps: AiDeps): AiTasks {
  const queue: Entry[] = [];
  const active = new Set<Entry>();
  let finished: AiTask[] = [];
  let nextId = 1;
  let live = true;
  const listeners = new Set<() => void>();
  const changed = () => {
    for (const l of listeners) l();
  };

  const end = (entry: Entry, state: AiTask["state"], answer: unknown, error: string | null) => {
    if (entry.timer !== null) deps.clearTimeout(entry.timer);
    entry.timer = null;
    active.delete(entry);
    const at = queue.indexOf(entry);
    if (at >= 0) queue.splice(at, 1);
    entry.task = { ...entry.task, state, progress: null, error };
    finished = [entry.task, ...finished].slice(0, FINISHED_KEPT);
    entry.finish(answer, error);
    changed();
    pump();
  };

  const poll = (entry: Entry) => {
    entry.timer = deps.setTimeout(() => {
      entry.timer = null;
      void deps.service.request("GET", `/api/v1/ai/jobs/${encodeURIComponent(entry.job ?? "")}`).then((raw) => {
        if (!active.has(entry)) return;
        const job = obj(raw) ?? {};
        const status = str(job.status);
        if (status === "done") return end(entry, "done", obj(job.result)?.answer ?? null, null);
        if (status === "failed" || status === "cancelled") {
          const e = job.error;
          const why = typeof e === "string" && e !== "" ? e : str(obj(e)?.message) || AI_TEXT.creditsBack;
          return end(entry, "failed", null, why);
        }
        poll(entry);
      }, (thrown: unknown) => {
        if (!active.has(entry)) return;
        if (thrown instanceof ServiceError && (thrown.status === 404 || thrown.code === "not_found")) return end(entry, "failed", null, AI_TEXT.gone);
        if (thrown instanceof ServiceError && thrown.code === "offline") return poll(entry);
        end(entry, "failed", null, (thrown as { message?: unknown } | null)?.message ? String((thrown as Error).message) : AI_TEXT.noAnswer);
      });
    }, POLL_MS);
  };

  const cancel = (job: string) => void deps.service.request("POST", `/api/v1/ai/jobs/${encodeURIComponent(job)}/cancel`).catch(() => undefined);

  const start = (entry: Entry) => {
    active.add(entry);
    entry.task = { ...entry.task, state: "running", progress: null };
    changed();
    deps.service.request("POST", "/api/v1/ai/jobs", { feature: TASK_FEATURE, input: entry.input }).then((raw) => {
      const job = obj(raw) ?? {};
      const id = str(job.id) || str(obj(job.job)?.id);
      // Stopped (or the shell stopped) while the start was on its way: the job isn't left running.
      if (!active.has(entry)) {
        if (id !== "") cancel(id);
        return;
      }
      entry.job = id;
      poll(entry);
    }, (thrown: unknown) => {
      if (!active.has(entry)) return;
      const code = thrown instanceof ServiceError ? (thrown.status === 0 ? "offline" : thrown.code) : "";
      if (code === "too_many_jobs" || code === "offline") {
        active.delete(entry);
        entry.notBefore = true;
        entry.task = { ...entry.task, state: "queued", progress: code === "offline" ? AI_TEXT.waitConnection : AI_TEXT.waitWorker };
        entry.timer = deps.setTimeout(() => {
          entry.timer = null;
          entry.notBefore = false;
          pump();
        }, RETRY_MS);
        changed();
        return pump();
      }
      end(entry, "failed", null, aiStartErrorText(thrown));
    });
  };

  // Starts the oldest queued tasks while workers are free.
  function pump() {
    if (!live) return;
    const limit = Math.min(10, Math.max(1, Math.floor(deps.workers() || 1)));
    for (const entry of [...queue]) {
      if (active.size >= limit) return;
      if (active.has(entry) || entry.notBefore) continue;
      start(entry);
    }
  }

  return {
    take: (payload) => {
      const r = obj(payload);
      if (!live || r === null || typeof r.plugin !== "string" || typeof r.request !== "number" || r.request === 0) return;
      if (typeof r.run !== "number") return;
      const plugin = r.plugin, run = r.run, request = r.request;
      let answered = false;
      const entry: Entry = {
        task: { id: nextId++, title: taskTitle(r), plugin, state: "queued", progress: null, error: null },
        input: jobInput(r, deps.context()),
        finish: (answer, error) => {
          if (answered) return;
          answered = true;
          deps.done(plugin, run, request, error === null ? answer : null, error).catch(() => undefined);
        },
        job: null,
        notBefore: false,
        timer: null,
      };
      queue.push(entry);
      changed();
      pump();
    },
    tasks: () => [...queue.map((e) => e.task), ...finished],
    stopTask: (id) => {
      const entry = queue.find((e) => e.task.id === id);
      if (entry === undefined) return;
      if (active.has(entry) && entry.job) {
        cancel(entry.job);
        return end(entry, "stopped", null, AI_TEXT.creditsBack);
      }
      end(entry, "stopped", null, AI_TEXT.stoppedEarly);
    },
    stop: () => {
      if (!live) return;
      live = false;
      for (const entry of [...queue]) {
        if (entry.timer !== null) deps.clearTimeout(entry.timer);
        entry.timer = null;
        active.delete(entry);
        entry.finish(null, SHELL_STOPPED);
      }
      queue.length = 0;
      changed();
    },
    onChange: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}
