// Draws window.__tree with the interface view and records what it sends: each plugin_ui_event
// in window.__events, each opened address in window.__opened. window.__draw(tree) draws anew.
// In the real program (the end-to-end tests load it at /e2e/gallery/?gallery) it draws the
// gallery fixture with the product's own calls, and keeps the page's errors in window.__errors.
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { InterfaceView } from "../../../src/plugins/ui";
import "../../../src/shell/shell.css";
import { GALLERY } from "./fixtures";

type W = Window & { __tree?: unknown; __events: unknown[]; __opened: string[]; __draw: (tree: unknown) => void; __dark?: boolean; __override?: boolean };
const w = window as unknown as W & { __errors: string[] };
const real = new URLSearchParams(location.search).has("gallery");
w.__errors = [];
addEventListener("error", (e) => void w.__errors.push(String(e.message)));
addEventListener("unhandledrejection", (e) => void w.__errors.push(String(e.reason)));
if (real) w.__tree = GALLERY;
w.__events = [];
w.__opened = [];
document.documentElement.classList.toggle("dark", w.__dark === true);
document.body.style.overflow = "auto";
const root = createRoot(document.getElementById("root")!);
const calls = {
  event: async (plugin: string, surface: string, handler: string, record: unknown) => {
    w.__events.push({ plugin, surface, handler, record });
    return null;
  },
  openUrl: async (url: string) => {
    w.__opened.push(url);
  },
};
const override = (handler: string, record: unknown) => void w.__events.push({ override: handler, record });
w.__draw = (tree) =>
  root.render(
    <div style={{ padding: 12 }}>
      <InterfaceView plugin="demo" surface="window:main" tree={tree} calls={real ? undefined : calls} onEvent={w.__override ? override : undefined} />
    </div>,
  );
w.__draw(w.__tree ?? null);
// For the WebKitGTK bench: runs `fn` (a drawing) at once, then has style and layout worked out;
// answers the milliseconds of each.
Object.assign(w, {
  __timed(fn: () => void): number[] {
    const t0 = performance.now();
    flushSync(fn);
    const t1 = performance.now();
    void document.body.scrollHeight;
    return [t1 - t0, performance.now() - t1];
  },
});
document.body.dataset.ready = "1";
