// The app-call dispatcher of the main window's shell: "plugin://call" asks the page to do
// something for a plugin (save a file, ask the streamer for a permission …); the handler
// registered for the call's kind does it, and `plugin_call_done` takes the answer back, exactly
// once per call, with the plugin's run the call came from (ids start again with every run). A
// kind nobody registered is answered with a sentence, never pretended.
export type AppCall = { plugin: string; name: string; id: number; kind: string; args: unknown; run: number };
export type CallArgs = Record<string, unknown>;
export type CallHandler = (args: CallArgs, call: AppCall) => unknown;
export type CallDone = (plugin: string, run: number, request: number, result: unknown, error: string | null) => Promise<unknown>;

export const cantDo = (kind: string): string => `This version of Halvetrix can't do "${kind}".`;
export const DIDNT_WORK = "It didn't work.";
// What a call still waiting gets when the shell stops (the page reloads or signs out).
export const SHELL_STOPPED = "The app's window closed or reloaded before it could answer.";

// Argument readers: texts are cut to `max` UTF-16 units (2,000 when none is stated), numbers
// count only when finite, flags only when exactly true.
// A text argument cut to `max` UTF-16 code units, never between the two halves of a character
// outside the BMP (an emoji); anything else is the empty text.
export const text = (value: unknown, max = 2000): string => {
  if (typeof value !== "string") return "";
  if (value.length <= max) return value;
  const cut = value.slice(0, max);
  const last = cut.charCodeAt(cut.length - 1);
  return last >= 0xd800 && last <= 0xdbff ? cut.slice(0, -1) : cut;
};
export const num = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) ? value : null);
export const flag = (value: unknown): boolean => value === true;

export function isAppCall(v: unknown): v is AppCall {
  const c = v as AppCall | null;
  return typeof c === "object" && c !== null && typeof c.plugin === "string" && typeof c.kind === "string" &&
    typeof c.id === "number" && Number.isInteger(c.id) && c.id >= 0 &&
    typeof c.run === "number" && Number.isInteger(c.run) && c.run >= 0;
}

// The sentence of a thrown value: a non-empty string, else an error's message, else the fallback.
export function failureSentence(thrown: unknown): string {
  if (typeof thrown === "string" && thrown !== "") return thrown;
  const message = (thrown as { message?: unknown } | null)?.message;
  if (typeof message === "string" && message !== "") return message;
  return DIDNT_WORK;
}

export type AppCalls = {
  register: (kind: string, handler: CallHandler) => void;
  handle: (payload: unknown) => Promise<void>;
  // Answers every call still waiting with SHELL_STOPPED; later results of those are dropped.
  stop: () => void;
  waiting: () => number;
};

export function createAppCalls(callDone: CallDone): AppCalls {
  const handlers = new Map<string, CallHandler>();
  // Calls whose handler still runs. Ids start again when a plugin restarts, so each event is
  // its own entry, never a key of plugin and id.
  const inFlight = new Set<{ call: AppCall; answered: boolean }>();

  const answer = (entry: { call: AppCall; answered: boolean }, result: unknown, error: string | null) => {
    inFlight.delete(entry);
    if (entry.answered) return;
    entry.answered = true;
    const { call } = entry;
    if (call.id === 0) return; // a call that expects no answer
    callDone(call.plugin, call.run, call.id, error === null ? (result ?? null) : null, error).catch(() => undefined);
  };

  return {
    register: (kind, handler) => void handlers.set(kind, handler),
    handle: async (payload) => {
      if (!isAppCall(payload)) return;
      const entry = { call: payload, answered: false };
      inFlight.add(entry);
      const handler = handlers.get(payload.kind);
      if (handler === undefined) return answer(entry, null, cantDo(payload.kind));
      try {
        const args = payload.args;
        const given = typeof args === "object" && args !== null && !Array.isArray(args) ? (args as CallArgs) : {};
        answer(entry, (await handler(given, payload)) ?? null, null);
      } catch (thrown) {
        answer(entry, null, failureSentence(thrown));
      }
    },
    stop: () => {
      for (const entry of [...inFlight]) answer(entry, null, SHELL_STOPPED);
    },
    waiting: () => inFlight.size,
  };
}
