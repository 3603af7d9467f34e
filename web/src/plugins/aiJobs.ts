// A small runner of AI jobs on the maker's service: the AI status (whether AI is available and
// turned on, and its features), starting a job of a feature, watching it until it ends, and
// cancelling it. A job answers {job: {id, status, log, result, error}}; status is "running",
// "done", "failed" or "cancelled".
import { serviceClient, type ServiceClient } from "../native/service";

export type AiStatus = { available: boolean; enabled: boolean; features: string[] };
export type AiJobState = "running" | "done" | "failed" | "cancelled";
export type AiJob = { id: string; status: AiJobState; log: string[]; result: unknown; error: string | null };

const POLL_MS = 1000;
const STATES = new Set<string>(["running", "done", "failed", "cancelled"]);
const record = (v: unknown): Record<string, unknown> | null =>
  typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

export function readAiStatus(v: unknown): AiStatus {
  const a = record(v);
  return { available: a?.available === true, enabled: a?.enabled === true, features: texts(a?.features) };
}

export const offersFeature = (status: AiStatus, feature: string): boolean =>
  status.available && status.enabled && status.features.includes(feature);

// The job of an answer; one without an id or with an unknown status is no job.
export function readJob(v: unknown): AiJob | null {
  const j = record(record(v)?.job);
  if (j === null || typeof j.id !== "string" || typeof j.status !== "string" || !STATES.has(j.status)) return null;
  return { id: j.id, status: j.status as AiJobState, log: texts(j.log), result: j.result ?? null, error: typeof j.error === "string" ? j.error : null };
}

const NO_JOB = "The AI's answer couldn't be read.";

export type AiRunner = {
  status: () => Promise<AiStatus>;
  start: (feature: string, input: unknown, title: string) => Promise<AiJob>;
  // Calls `seen` with every state read until the job ends or the returned stop is called.
  watch: (id: string, seen: (job: AiJob) => void, failed: (error: unknown) => void) => () => void;
  cancel: (id: string) => Promise<void>;
};

export function createAiRunner(client: ServiceClient, every = POLL_MS): AiRunner {
  const job = (answer: unknown): AiJob => {
    const j = readJob(answer);
    if (j === null) throw new Error(NO_JOB);
    return j;
  };
  return {
    status: async () => readAiStatus(await client.get("/api/v1/ai")),
    start: async (feature, input, title) => job(await client.request("POST", "/api/v1/ai/jobs", { feature, input, title })),
    watch: (id, seen, failed) => {
      let timer: ReturnType<typeof setTimeout> | null = null;
      let stopped = false;
      const poll = async () => {
        try {
          const j = job(await client.get(`/api/v1/ai/jobs/${encodeURIComponent(id)}`));
          if (stopped) return;
          seen(j);
          if (j.status === "running") timer = setTimeout(() => void poll(), every);
        } catch (e) {
          if (!stopped) failed(e);
        }
      };
      void poll();
      return () => {
        stopped = true;
        if (timer !== null) clearTimeout(timer);
      };
    },
    cancel: async (id) => void (await client.request("POST", `/api/v1/ai/jobs/${encodeURIComponent(id)}/cancel`)),
  };
}

let shared: AiRunner | null = null;
export const aiRunner = (): AiRunner => (shared ??= createAiRunner(serviceClient()));
