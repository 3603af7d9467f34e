// What the screen shows, as a person sees it: Xvfb keeps its framebuffer in a file (-fbdir, XWD
// format), so a frame is read without asking the X server; openbox as a real window manager; the
// pixel tests of what a region shows; frames written as PNG files to look at.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { crc32, deflateSync } from 'node:zlib';
import { waitFor } from './lib.mjs';

// One frame of the screen as Xvfb keeps it (XWD, 4 bytes a pixel, blue first); px(x, y) answers
// [r, g, b].
export function readFrame(dir) {
  const data = fs.readFileSync(path.join(dir, 'Xvfb_screen0'));
  const header = data.readUInt32BE(0), width = data.readUInt32BE(16), height = data.readUInt32BE(20);
  const bpp = data.readUInt32BE(44), line = data.readUInt32BE(48), colours = data.readUInt32BE(76);
  if (bpp !== 32) throw new Error(`the framebuffer has ${bpp} bits a pixel`);
  const start = header + colours * 12;
  const at = (x, y) => start + y * line + x * 4;
  return { width, height, data, at, px: (x, y) => { const i = at(x, y); return [data[i + 2], data[i + 1], data[i]]; } };
}

// Pixel counts of a rectangle { x, y, width, height }, every second pixel each way, less the
// rectangles in `without`: the share of black (the bare root), the number of bright pixels (text
// and the symbol: a channel at 200 or more; scaled to the whole rectangle) and the share of its
// most common colour (1 for a flat fill).
export function regionStats(frame, rect, without = []) {
  const step = 2;
  const inside = (x, y, r) => x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
  const d = frame.data;
  let total = 0, black = 0, bright = 0;
  const counts = new Map();
  for (let y = Math.max(0, rect.y); y < Math.min(frame.height, rect.y + rect.height); y += step) {
    for (let x = Math.max(0, rect.x); x < Math.min(frame.width, rect.x + rect.width); x += step) {
      if (without.length && without.some((r) => inside(x, y, r))) continue;
      const i = frame.at(x, y);
      const b = d[i], g = d[i + 1], r = d[i + 2];
      total++;
      if ((r | g | b) === 0) black++;
      if (r >= 200 || g >= 200 || b >= 200) bright++;
      const key = (r << 16) | (g << 8) | b;
      counts.set(key, (counts.get(key) || 0) + 1);
    }
  }
  let top = 0;
  for (const n of counts.values()) if (n > top) top = n;
  return { total, black: black / (total || 1), bright: bright * step * step, flat: top / (total || 1) };
}

// The share of a rectangle's pixels that two frames show alike (each channel within `tolerance`).
export function alike(a, b, rect, tolerance = 16) {
  let same = 0, total = 0;
  for (let y = rect.y; y < rect.y + rect.height; y++) {
    for (let x = rect.x; x < rect.x + rect.width; x++) {
      const i = a.at(x, y), j = b.at(x, y);
      total++;
      if ([0, 1, 2].every((c) => Math.abs(a.data[i + c] - b.data[j + c]) <= tolerance)) same++;
    }
  }
  return same / (total || 1);
}

// A PNG of the frame, scaled down by `step` (1: full size).
export function writePng(file, frame, step = 1) {
  const w = Math.floor(frame.width / step), h = Math.floor(frame.height / step);
  const raw = Buffer.alloc((w * 3 + 1) * h);
  for (let y = 0; y < h; y++) {
    raw[y * (w * 3 + 1)] = 0;
    for (let x = 0; x < w; x++) {
      const i = frame.at(x * step, y * step), d = y * (w * 3 + 1) + 1 + x * 3;
      raw[d] = frame.data[i + 2]; raw[d + 1] = frame.data[i + 1]; raw[d + 2] = frame.data[i];
    }
  }
  const chunk = (type, data) => {
    const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const sum = Buffer.alloc(4); sum.writeUInt32BE(crc32(body));
    return Buffer.concat([len, body, sum]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0); ihdr.writeUInt32BE(h, 4); ihdr[8] = 8; ihdr[9] = 2;
  fs.writeFileSync(file, Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 1 })), chunk('IEND', Buffer.alloc(0))]));
}

const x11 = (display, cmd, args) => spawnSync(cmd, args, { encoding: 'utf8', env: { ...process.env, DISPLAY: display } }).stdout || '';

// Starts openbox on the display and waits until it manages the screen; answers { stop }.
export async function startOpenbox(display) {
  const proc = spawn('openbox', ['--sm-disable'], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
  await waitFor('openbox to manage the screen', () => /window id #/.test(x11(display, 'xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'])));
  return { stop() { try { proc.kill('SIGKILL'); } catch { /* gone */ } } };
}

// The client area of an X window on the screen, and the frame around it (_NET_FRAME_EXTENTS).
export function windowRect(display, xid) {
  const info = x11(display, 'xwininfo', ['-id', String(xid)]);
  const n = (re) => Number((info.match(re) || [])[1]);
  const ext = (x11(display, 'xprop', ['-id', String(xid), '_NET_FRAME_EXTENTS']).split('=')[1] || '')
    .split(',').map((v) => Number(v.trim())).filter((v) => Number.isFinite(v));
  const [left, right, top, bottom] = ext.length === 4 ? ext : [0, 0, 0, 0];
  return { x: n(/Absolute upper-left X:\s+(-?\d+)/), y: n(/Absolute upper-left Y:\s+(-?\d+)/),
    width: n(/Width:\s+(\d+)/), height: n(/Height:\s+(\d+)/), frame: { left, right, top, bottom } };
}
