// The page of bench/interface_view.mjs: the interface view shown with a 2,000-element tree.
// window.redraw(i) draws a new tree of the same shape (identities kept) and waits for style and
// layout; window.filter(text) types into a 500-row table's filter. Both answer the milliseconds of drawing and
// of style and layout.
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { InterfaceView } from "../../web/src/plugins/ui";
import "../../web/src/shell/shell.css";
import { big, table } from "./trees.mjs";

const calls = { event: async () => null, openUrl: async () => undefined };
const bigRoot = createRoot(document.getElementById("root")!);
const tableHost = document.createElement("div");
document.body.append(tableHost);
const tableRoot = createRoot(tableHost);
flushSync(() => bigRoot.render(<InterfaceView plugin="bench" surface="window:main" tree={big(0)} calls={calls} />));
flushSync(() => tableRoot.render(<InterfaceView plugin="bench" surface="window:table" tree={table} calls={calls} />));

let made: { i: number; one: boolean; tree: unknown } | null = null;
Object.assign(window, {
  // Makes the tree of redraw(i, one) ahead, so the bench can leave making it out of its time.
  make(i: number, one = false) {
    made = { i, one, tree: one ? big(i, i % 100) : big(i) };
  },
  // A new tree in which every card changed, or (one) only card i % 100.
  redraw(i: number, one = false): number[] {
    const tree = made?.i === i && made.one === one ? made.tree : one ? big(i, i % 100) : big(i);
    made = null;
    const t0 = performance.now();
    flushSync(() => bigRoot.render(<InterfaceView plugin="bench" surface="window:main" tree={tree} calls={calls} />));
    const t1 = performance.now();
    void document.body.scrollHeight;
    return [t1 - t0, performance.now() - t1];
  },
  filter(text: string): number[] {
    const box = tableHost.querySelector("input[type=search]") as HTMLInputElement;
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    const t0 = performance.now();
    flushSync(() => {
      set.call(box, text);
      box.dispatchEvent(new Event("input", { bubbles: true }));
    });
    const t1 = performance.now();
    void document.body.scrollHeight;
    return [t1 - t0, performance.now() - t1];
  },
  elements: () => document.querySelectorAll("[data-ui]").length,
});
