// The page's WebSocket to the overlay server's "/ws": text frames in, nothing out, and a retry
// after every close, forever, waiting a little longer after each failed attempt.
export const RETRY_DELAYS_MS = [500, 1000, 2000, 4000, 8000];

// The parts of a WebSocket this page uses, so tests can hand in their own.
export interface SocketLike {
  onopen: ((ev: unknown) => void) | null;
  onclose: ((ev: unknown) => void) | null;
  onerror: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  close(): void;
}
export type OpenSocket = (url: string) => SocketLike;

// "ws://<host>/ws?t=<token>", or wss when the page itself came over https.
export function socketAddress(location: { protocol: string; host: string }, token: string): string {
  const scheme = location.protocol === "https:" ? "wss" : "ws";
  return `${scheme}://${location.host}/ws?t=${encodeURIComponent(token)}`;
}

export class Connection {
  private socket: SocketLike | null = null;
  private failures = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private stopped = false;

  constructor(
    private readonly url: string,
    private readonly onText: (text: string) => void,
    private readonly open: OpenSocket = (url) => new WebSocket(url) as unknown as SocketLike,
  ) {}

  start(): void {
    this.stopped = false;
    this.connect();
  }

  // Closing the page stops the retries.
  stop(): void {
    this.stopped = true;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    const s = this.socket;
    this.socket = null;
    if (s) {
      s.onclose = s.onerror = s.onmessage = s.onopen = null;
      s.close();
    }
  }

  private connect(): void {
    this.timer = null;
    let s: SocketLike;
    try {
      s = this.open(this.url);
    } catch {
      this.retry();
      return;
    }
    this.socket = s;
    s.onopen = () => {
      this.failures = 0;
    };
    s.onmessage = (ev) => {
      if (typeof ev.data === "string") this.onText(ev.data);
    };
    // An error is followed by a close; the close schedules the retry.
    s.onerror = () => s.close();
    s.onclose = () => {
      if (this.socket !== s) return;
      this.socket = null;
      this.retry();
    };
  }

  private retry(): void {
    if (this.stopped || this.timer !== null) return;
    const delay = RETRY_DELAYS_MS[Math.min(this.failures, RETRY_DELAYS_MS.length - 1)];
    this.failures++;
    this.timer = setTimeout(() => this.connect(), delay);
  }
}
