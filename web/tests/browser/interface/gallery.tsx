// Draws window.__tree with the interface view and records what it sends: each plugin_ui_event
// in window.__events, each opened address in window.__opened. window.__draw(tree) draws anew.
import { createRoot } from "react-dom/client";
import { InterfaceView } from "../../../src/plugins/ui";
import "../../../src/shell/shell.css";

type W = Window & { __tree?: unknown; __events: unknown[]; __opened: string[]; __draw: (tree: unknown) => void; __dark?: boolean; __override?: boolean };
const w = window as unknown as W;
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
      <InterfaceView plugin="demo" surface="window:main" tree={tree} calls={calls} onEvent={w.__override ? override : undefined} />
    </div>,
  );
w.__draw(w.__tree ?? null);
document.body.dataset.ready = "1";
