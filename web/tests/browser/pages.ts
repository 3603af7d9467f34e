// The built pages in Debian's Chromium: builds them with the real Vite config into a temporary
// folder, serves the output from a loopback server under the product's content security policy,
// and opens tabs with a stand-in for the shell's document-start script and its ipc: scheme.
import { execFile } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { extname, join, resolve, sep } from "node:path";
import { chromium, type BrowserContext, type Page } from "playwright-core";
import { inject } from "vitest";

const top = resolve(import.meta.dirname, "../../..");
const CSP =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https: http://127.0.0.1:*; " +
  "media-src 'self' data: blob: http://127.0.0.1:*; font-src 'self' data: http://127.0.0.1:*; connect-src 'self' ipc: http://ipc.localhost; " +
  "object-src 'none'; base-uri 'self'; frame-src 'none'; form-action 'none'";
const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
};

// Routes end with "/" and are served from their folder's index.html, as the shell does.
function serve(root: string): Server {
  return createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    const file = resolve(root, "." + (path.endsWith("/") ? path + "index.html" : path));
    if (!file.startsWith(root + sep)) {
      res.writeHead(404).end();
      return;
    }
    try {
      if (!statSync(file).isFile()) throw new Error("not a file");
      res.writeHead(200, {
        "Content-Type": TYPES[extname(file)] ?? "application/octet-stream",
        "Content-Security-Policy": CSP,
      });
      res.end(readFileSync(file));
    } catch {
      res.writeHead(404).end();
    }
  });
}

export type Pages = {
  origin: string;
  context: BrowserContext;
  // Opens `path` in a fresh tab, collecting console errors and the URLs the page loaded.
  open(path: string, init?: (arg: Record<string, unknown>) => void, arg?: Record<string, unknown>): Promise<{ page: Page; errors: string[]; loaded: string[]; pictures: string[] }>;
  close(): Promise<void>;
};

// Builds the pages of `config` once into `dist`, waiting its turn behind another Vite build.
async function build(config: string, dist: string): Promise<void> {
  for (let tries = 0; ; tries++) {
    const stderr = await new Promise<string | null>((done) => {
      execFile(process.execPath, [join(top, "node_modules/vite/bin/vite.js"), "build", "--config", config], {
        // Vitest sets NODE_ENV=test, which would give React's development build.
        env: { ...process.env, NODE_ENV: "production", HX_WEB_DIST: dist },
        maxBuffer: 64 * 1024 * 1024,
      }, (error, _out, err) => done(error ? String(err || error.message) : null));
    });
    if (stderr === null) return;
    if (!stderr.includes("Found another Vite build process") || tries >= 600) throw new Error(`the pages didn't build: ${stderr}`);
    await new Promise((done) => setTimeout(done, 500));
  }
}

// The pages of one config are built once a run and shared by every test file: the first file to
// ask builds them (its claim is a folder made atomically), the others wait until the built folder
// is moved into place, or until the builder says why it failed. Outside a run with the shared
// folder (a file run on its own by another runner), each call builds its own copy.
async function builtPages(config: string): Promise<{ dist: string; own: boolean }> {
  let shared: string | undefined;
  try {
    shared = inject("pagesBuilds");
  } catch {
    shared = undefined;
  }
  if (!shared) {
    const dist = mkdtempSync(join(tmpdir(), "hx-dist-"));
    await build(config, dist);
    return { dist, own: true };
  }
  const name = createHash("sha256").update(config).digest("hex").slice(0, 16);
  const dist = join(shared, name), claim = `${dist}.claim`, failed = `${dist}.failed`;
  let mine = true;
  try {
    mkdirSync(claim);
  } catch {
    mine = false;
  }
  if (mine) {
    const staging = `${dist}.building`;
    try {
      await build(config, staging);
      renameSync(staging, dist);
    } catch (error) {
      writeFileSync(failed, String(error instanceof Error ? error.message : error));
      throw error;
    }
    return { dist, own: false };
  }
  for (;;) {
    if (existsSync(dist)) return { dist, own: false };
    if (existsSync(failed)) throw new Error(readFileSync(failed, "utf8"));
    await new Promise((done) => setTimeout(done, 200));
  }
}

// `config`: another Vite config to build instead of the pages' own (a test-only page).
export async function startPages(config = join(top, "web/vite.config.ts")): Promise<Pages> {
  const { dist, own } = await builtPages(config);
  const server = serve(dist);
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  const profile = mkdtempSync(join(tmpdir(), "hx-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  return {
    origin,
    context,
    async open(path, init, arg = {}) {
      // The tabs of earlier tests are closed first: a background tab gets no animation frames.
      for (const p of context.pages()) await p.close();
      const page = await context.newPage();
      const errors: string[] = [];
      const loaded: string[] = [];
      const pictures: string[] = [];
      // Chromium asks for /favicon.ico on its own; the pages link none.
      page.on("console", (m) => {
        if (m.type() === "error" && !m.location().url.endsWith("/favicon.ico")) errors.push(m.text());
      });
      page.on("pageerror", (e) => errors.push(e.message));
      page.on("requestfinished", (r) => loaded.push(new URL(r.url()).pathname));
      page.on("request", (r) => r.resourceType() === "image" && pictures.push(r.url()));
      if (init) await page.addInitScript(init, arg);
      await page.goto(`${origin}${path}`);
      return { page, errors, loaded, pictures };
    },
    async close() {
      await context.close();
      await new Promise((done) => server.close(done));
      for (const d of own ? [dist, profile] : [profile]) rmSync(d, { recursive: true, force: true });
    },
  };
}

// A stand-in for the shell's document-start script and its ipc: scheme, which Chromium lacks: it
// records every call and answers from the table the test gives (a string answers as a failure,
// unless its command is in `texts`, which answers text; api_request may be answered by path, see
// below). `label` names the window. Runs inside the
// page, so it holds everything it uses.
export function standIn(arg: Record<string, unknown>): void {
  const answers = (arg.answers ?? arg) as Record<string, unknown>;
  const texts = (arg.texts ?? {}) as Record<string, string>;
  const calls: { command: string; key: string | null; body: unknown }[] = [];
  Object.assign(window, { __calls: calls, __HX__: { invokeKey: "launch-key", label: typeof arg.label === "string" ? arg.label : "main" } });
  const realFetch = window.fetch.bind(window);
  window.fetch = async (input, init) => {
    const url = String(input);
    if (!url.startsWith("ipc://")) return realFetch(input, init);
    const command = decodeURIComponent(url.slice("ipc://localhost/".length));
    calls.push({ command, key: new Headers(init?.headers).get("x-invoke-key"), body: init?.body });
    // api_request answered by method and path (with its query, else without), from `arg.api`: an
    // answer {status, body}, or a list of them taken in turn (the last one stays); one with
    // `hold` waits until the page calls __release().
    if (command === "api_request" && arg.api) {
      const req = (JSON.parse(String(init?.body ?? "{}")) as { req?: { method?: string; path?: string } }).req ?? {};
      const table = arg.api as Record<string, unknown>;
      const key = `${req.method} ${req.path}`;
      const entry = table[key] ?? table[key.split("?")[0]];
      const list = Array.isArray(entry) ? entry : null;
      const reply = (list ? (list.length > 1 ? list.shift() : list[0]) : entry) as { status?: number; body?: unknown; hold?: boolean } | undefined;
      const answer = reply === undefined ? { status: 404, body: { error: { code: "not_found", message: "No such route." } } } : { status: reply.status ?? 200, body: reply.body ?? null };
      if (reply?.hold) await new Promise<void>((done) => ((window as unknown as { __release: () => void }).__release = done));
      return new Response(JSON.stringify(answer), { status: 200, headers: { "Content-Type": "application/json" } });
    }
    const answer = command in texts ? texts[command] : command in answers ? answers[command] : null;
    const failed = typeof answer === "string" && !(command in texts);
    return new Response(JSON.stringify(answer), { status: failed ? 400 : 200, headers: { "Content-Type": "application/json" } });
  };
}

export const commandsOf = (page: Page) =>
  page.evaluate(() => (window as unknown as { __calls: { command: string }[] }).__calls.map((c) => c.command));

// What the stand-in answers for a page that starts signed in, as Robin Vale.
export const SIGNED_IN_ANSWERS: Record<string, unknown> = {
  app_info: { version: "0.1.6", channel: "stable", siteOrigin: "https://halvetrix.app", platform: "linux", debug: false, native: true },
  auth_restore: { status: "signed_in", user: { id: "u-1001", name: "Robin Vale", email: "robin@example.com", image: null }, offline: false },
  settings_get: { autoUpdate: true, channel: "stable", gpu: true, captureHidden: false },
};

// What the frame itself reads of the account's connections on every page (the YouTube link and
// the connected services), for tests that list only their own page's requests.
export const FRAME_READS: ReadonlySet<string> = new Set([
  "GET /api/v1/integrations/youtube", "GET /api/v1/oauth/connections", "GET /api/v1/discord", "GET /api/v1/donations/kofi",
]);
