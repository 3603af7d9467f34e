// The sound player's test bundle (page/entry.ts as one classic script), the sound files the
// tests make with sox and GStreamer at run time, and a loopback page for Chromium that serves
// both under a content security policy.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { build } from "vite";

const top = resolve(import.meta.dirname, "../../..");

export async function buildSoundsBundle() {
  const out = mkdtempSync(join(tmpdir(), "hx-sounds-bundle-"));
  try {
    await build({
      configFile: false, logLevel: "warn", publicDir: false, root: top,
      define: { "process.env.NODE_ENV": JSON.stringify("production") },
      build: {
        outDir: out, emptyOutDir: true, minify: false, reportCompressedSize: false,
        lib: { entry: join(import.meta.dirname, "page/entry.ts"), formats: ["iife"], name: "hxSoundsBundle", fileName: () => "sounds.js" },
      },
    });
    return readFileSync(join(out, "sounds.js"), "utf8");
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
}

// Sound files made for this run: `sox` for PCM and the sox formats, GStreamer for the others.
export function makeSounds() {
  const dir = mkdtempSync(join(tmpdir(), "hx-sounds-"));
  const at = (n) => join(dir, n);
  // No dither: silence stays all zeros.
  const sox = (...args) => execFileSync("sox", ["-D", ...args], { stdio: "pipe" });
  sox("-n", "-r", "48000", "-c", "1", "-b", "16", at("tone1.wav"), "synth", "1", "sine", "440", "vol", "0.9");
  sox("-n", "-r", "48000", "-c", "1", "-b", "16", at("tone5.wav"), "synth", "5", "sine", "440", "vol", "0.9");
  sox("-n", "-r", "48000", "-c", "1", "-b", "16", at("silence.wav"), "trim", "0", "1");
  sox("-n", "-r", "48000", "-c", "1", "-b", "16", at("clip.wav"), "synth", "1.5", "sine", "660", "vol", "0.5");
  writeFileSync(at("notes.mp3"), "These are notes, not audio.\n".repeat(40));
  return { dir, path: at, bytes: (n) => readFileSync(at(n)), remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// The eight endings the library takes, each 1.5 s of a tone.
export function makeEndings(m) {
  const gst = (...chain) => execFileSync("gst-launch-1.0", ["-q", "filesrc", `location=${m.path("clip.wav")}`, "!", "wavparse", "!", "audioconvert", "!", "audioresample", "!", ...chain], { stdio: "pipe" });
  const sink = (name) => ["filesink", `location=${m.path(name)}`];
  execFileSync("cp", [m.path("clip.wav"), m.path("clip-w.wav")]);
  execFileSync("sox", [m.path("clip.wav"), m.path("clip.flac")]);
  execFileSync("sox", [m.path("clip.wav"), m.path("clip.ogg")]);
  gst("lamemp3enc", "!", ...sink("clip.mp3"));
  gst("avenc_aac", "!", "aacparse", "!", "audio/mpeg,stream-format=adts", "!", ...sink("clip.aac"));
  gst("avenc_aac", "!", "aacparse", "!", "mp4mux", "!", ...sink("clip.m4a"));
  gst("opusenc", "!", "oggmux", "!", ...sink("clip.opus"));
  gst("opusenc", "!", "webmmux", "!", ...sink("clip.webm"));
  return ["clip-w.wav", "clip.mp3", "clip.ogg", "clip.m4a", "clip.aac", "clip.flac", "clip.webm", "clip.opus"];
}

const CSP = "default-src 'self'; script-src 'self'; connect-src 'self'; media-src 'self' blob:";

// Serves "/" (an empty page loading the bundle), "/sounds.js" and the made files under "/f/".
export async function servePage(bundle, m) {
  const server = createServer((req, res) => {
    const path = new URL(req.url ?? "/", "http://x").pathname;
    const headers = { "Content-Security-Policy": CSP };
    if (path === "/") res.writeHead(200, { ...headers, "Content-Type": "text/html" }).end('<!doctype html><meta charset="utf-8"><script src="/sounds.js"></script>');
    else if (path === "/sounds.js") res.writeHead(200, { ...headers, "Content-Type": "text/javascript" }).end(bundle);
    else if (path.startsWith("/f/") && /^[\w.-]+$/.test(path.slice(3))) {
      try {
        res.writeHead(200, { ...headers, "Content-Type": "application/octet-stream" }).end(m.bytes(path.slice(3)));
      } catch {
        res.writeHead(404).end();
      }
    } else res.writeHead(404).end();
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((done) => server.close(() => done())) };
}
