// The renderer's test page in Debian's Chromium, shared by the browser tests and the benchmark:
// builds web/tests/overlay/page with Vite, serves it from a loopback server under the product's
// content security policy (with the pages' public files and the overlay's own picture route),
// and opens it in a headless Chromium.
import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, resolve, sep } from "node:path";
import { chromium } from "playwright-core";
import { build } from "vite";

const top = resolve(import.meta.dirname, "../../..");
const CSP =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https: http://127.0.0.1:*; " +
  "media-src 'self' data: blob: http://127.0.0.1:*; font-src 'self' data: http://127.0.0.1:*; connect-src 'self'; " +
  "object-src 'none'; base-uri 'self'; frame-src 'none'; form-action 'none'";
const TYPES = {
  ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8", ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml", ".png": "image/png",
};

function inside(root, path) {
  const file = resolve(root, "." + path);
  return file.startsWith(root + sep) ? file : null;
}

export async function startHarness() {
  const dist = mkdtempSync(join(tmpdir(), "hx-overlay-page-"));
  await build({
    configFile: false, root: join(import.meta.dirname, "page"), base: "/", logLevel: "warn", publicDir: false,
    build: { outDir: dist, emptyOutDir: true, assetsDir: "_next", sourcemap: false, reportCompressedSize: false, minify: process.env.HX_OVERLAY_MINIFY !== "0" },
  });
  const requests = [];
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    requests.push(path);
    // The overlay server's picture route: /m/<token>/<file> from the test's own pictures.
    const picture = /^\/m\/tok\/(.+)$/.exec(path);
    const file = picture ? inside(join(import.meta.dirname, "pictures"), "/" + picture[1])
      : path.startsWith("/brand/") ? inside(join(top, "public"), path)
      : inside(dist, path.endsWith("/") ? path + "index.html" : path);
    try {
      if (!file || !statSync(file).isFile()) throw new Error("not a file");
      res.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream", "Content-Security-Policy": CSP });
      res.end(readFileSync(file));
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  const origin = `http://127.0.0.1:${server.address().port}`;
  const profile = mkdtempSync(join(tmpdir(), "hx-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium", headless: true, viewport: { width: 1280, height: 720 }, deviceScaleFactor: 1,
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update",
      "--disable-sync", "--font-render-hinting=none", "--disable-lcd-text", "--force-color-profile=srgb"],
  });

  async function open() {
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    page.on("console", (m) => {
      if (m.type() === "error" && !m.location().url.endsWith("/favicon.ico")) errors.push(m.text());
    });
    await page.goto(`${origin}/`);
    await page.waitForFunction(() => window.__overlay?.ready === true);
    return { page, errors };
  }

  async function stop() {
    await context.close();
    await new Promise((done) => server.close(done));
    for (const d of [dist, profile]) rmSync(d, { recursive: true, force: true });
  }

  return { origin, context, open, stop, requests };
}
