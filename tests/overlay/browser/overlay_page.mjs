// Opens an overlay test page, served by the overlay server itself, in Debian's Chromium (OBS's
// browser source is Chromium too) and reports what its WebSocket receives. Prints "connected"
// once the first frame is in, then waits for the socket to close and prints one JSON line:
// {"frames": [...], "closed": {...}, "errors": [...], "url": "..."}.
// Usage: node overlay_page.mjs <page url>
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

const url = process.argv[2];
const profile = mkdtempSync(join(tmpdir(), "hx-overlay-chromium-"));
let context;
let status = 0;
try {
  context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  const page = await context.newPage();
  const errors = [];
  page.on("console", (m) => {
    if (m.type() === "error" && !m.location().url.endsWith("/favicon.ico")) errors.push(m.text());
  });
  page.on("pageerror", (e) => errors.push(e.message));
  await page.goto(url);
  await page.waitForFunction(() => window.__overlay && (window.__overlay.frames.length > 0 || window.__overlay.closed), null, { timeout: 30_000 });
  console.log("connected");
  await page.waitForFunction(() => window.__overlay.closed, null, { timeout: 30_000 });
  const overlay = await page.evaluate(() => window.__overlay);
  console.log(JSON.stringify({ frames: overlay.frames, closed: overlay.closed, errors, url: page.url() }));
} catch (e) {
  console.log(JSON.stringify({ failure: String(e) }));
  status = 1;
} finally {
  await context?.close();
  rmSync(profile, { recursive: true, force: true });
}
process.exit(status);
