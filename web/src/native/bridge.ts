// The command channel to the native shell. A call is a POST to ipc://localhost/<command> carrying
// this launch's invoke key; the shell answers 200 with JSON (or raw bytes) on success, any other
// status with the error sentence as a JSON string. Events come in through __HX__.dispatch, which
// the shell calls for every event this window subscribed to.

export type Unlisten = () => void;
type Handler = (payload: unknown) => void;

// What the shell injects into each of its own pages at document start. `dispatch` is ours.
export type HxShell = {
  invokeKey: string;
  label: string;
  dispatch?: (event: string, payload: unknown) => void;
};

declare global {
  var __HX__: HxShell | undefined;
}

const NO_SHELL = "This page is not running inside a Halvetrix window.";

function shell(): HxShell | undefined {
  return globalThis.__HX__;
}

export function windowLabel(): string {
  return shell()?.label ?? "";
}

// The fetch body must never be a Blob or FormData: this WebKitGTK crashes reading one from a
// custom scheme. Copying into a fresh ArrayBuffer also drops any view offset or shared buffer.
function toArrayBuffer(bytes: ArrayBufferLike | ArrayBufferView): ArrayBuffer {
  const view = ArrayBuffer.isView(bytes)
    ? new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength)
    : new Uint8Array(bytes);
  const copy = new Uint8Array(view.byteLength);
  copy.set(view);
  return copy.buffer;
}

function message(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

// The error value of a failed answer: its JSON string, else the raw text, else the status.
function errorSentence(command: string, status: number, text: string): string {
  try {
    const value: unknown = JSON.parse(text);
    if (typeof value === "string") return value;
  } catch {
    // not JSON: fall through to the text itself
  }
  return text.trim() !== "" ? text : `Command ${command} failed with status ${status}`;
}

async function send(command: string, body: string | ArrayBuffer, headers: Record<string, string>): Promise<unknown> {
  const hx = shell();
  if (hx === undefined) throw NO_SHELL;
  let response: Response;
  try {
    response = await fetch(`ipc://localhost/${encodeURIComponent(command)}`, {
      method: "POST",
      headers: { ...headers, "x-invoke-key": hx.invokeKey },
      body,
    });
  } catch (error) {
    throw message(error);
  }
  if (response.status !== 200) throw errorSentence(command, response.status, await response.text());
  const type = response.headers.get("Content-Type") ?? "";
  if (type.split(";")[0].trim().toLowerCase() === "application/octet-stream") return await response.arrayBuffer();
  const text = await response.text();
  if (text === "") return null;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    throw `The answer of ${command} is not valid JSON.`;
  }
}

// A command with a JSON object of named arguments.
export function invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
  return send(command, JSON.stringify(args), { "Content-Type": "application/json" });
}

// A command whose payload is raw bytes, with its extra request headers.
export async function invokeBytes(
  command: string,
  bytes: ArrayBufferLike | ArrayBufferView | Blob,
  headers: Record<string, string>,
): Promise<unknown> {
  const body = bytes instanceof Blob ? await bytes.arrayBuffer() : toArrayBuffer(bytes);
  // The shell can't learn a body's length before reading it: a body longer than any command
  // takes is then refused unread.
  return send(command, body, {
    ...headers,
    "Content-Type": "application/octet-stream",
    "x-body-length": String(body.byteLength),
  });
}

// For the commands that answer file contents: anything but raw bytes is a fault.
export async function expectBytes(answer: Promise<unknown>): Promise<ArrayBuffer> {
  const value = await answer;
  if (value instanceof ArrayBuffer) return value;
  throw "The answer is not the expected bytes.";
}

// One entry per subscribed event; `ready` settles when the shell has confirmed the subscription.
type Subscription = { handlers: Set<Handler>; ready: Promise<void> };
const subscriptions = new Map<string, Subscription>();

export function dispatch(event: string, payload: unknown): void {
  const sub = subscriptions.get(event);
  if (sub === undefined) return;
  for (const handler of [...sub.handlers]) {
    try {
      handler(payload);
    } catch (error) {
      // One failing handler must not keep the event from the others.
      console.error(`handler of ${event} failed:`, error);
    }
  }
}

// Subscribes this window to `event`; the shell is asked once per event, however many handlers.
export async function listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  // The shell sends the payload of the event named; its type is the table's word for it.
  const entry: Handler = (payload) => handler(payload as T);
  let sub = subscriptions.get(event);
  if (sub === undefined) {
    const created: Subscription = {
      handlers: new Set(),
      ready: invoke("plugin:event|listen", { event }).then(() => undefined),
    };
    created.ready.catch(() => {
      if (subscriptions.get(event) === created) subscriptions.delete(event);
    });
    subscriptions.set(event, created);
    sub = created;
  }
  const current = sub;
  current.handlers.add(entry);
  try {
    await current.ready;
  } catch (error) {
    current.handlers.delete(entry);
    throw error;
  }
  let done = false;
  return () => {
    if (done) return;
    done = true;
    current.handlers.delete(entry);
    if (current.handlers.size === 0 && subscriptions.get(event) === current) {
      subscriptions.delete(event);
      invoke("plugin:event|unlisten", { event }).catch((error: unknown) => {
        console.error(`unlisten of ${event} failed:`, error);
      });
    }
  };
}

const injected = shell();
if (injected !== undefined) injected.dispatch = dispatch;
