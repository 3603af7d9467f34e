// The plugins' dialogs: the first of the waiting "modal:" surfaces, over the whole window. It ends
// once, by a button or (when the plugin allows it) by the close button, Escape or a click outside;
// the entry is forgotten at once, so the next one shows, and the plugin gets "__result".
import { useEffect, useRef } from "react";
import { nativeApi } from "../../native";
import { InterfaceView, type ValuesHandle } from "../ui";
import type { Json } from "../ui/readers";
import { dialogButtons, dialogQueue, dialogWidth, metaPluginName, surfaceTitle } from "../places";
import { uiKey, type PluginUiEntry } from "../../shell/pluginUi";
import { forgetSurface, usePluginSurfaces } from "../../shell/pluginSurfaces";
import { PluginMark } from "./PluginMark";
import { strings } from "./strings";

const s = strings.dialog;
type Send = (plugin: string, target: string, handler: string, value: unknown) => Promise<unknown>;
const nativeSend: Send = (plugin, target, handler, value) => nativeApi.pluginUiEvent(plugin, target, handler, value);

function Dialog({ entry, waiting, send }: { entry: PluginUiEntry; waiting: number; send: Send }) {
  const handle = useRef<ValuesHandle | null>(null);
  const box = useRef<HTMLDivElement | null>(null);
  const finished = useRef(false);
  const dismissable = entry.meta.dismissable !== false;
  const key = uiKey(entry.plugin, entry.target);
  const finish = (button: string | null) => {
    if (finished.current) return;
    finished.current = true;
    const result = { button, values: handle.current?.getValues() ?? {}, dismissed: button === null };
    forgetSurface(key);
    send(entry.plugin, entry.target, "__result", result).catch(() => undefined);
  };
  const dismiss = () => dismissable && finish(null);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      if (dismissable) finish(null);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });
  // The dialog takes the focus, unless an input of its body asked for it.
  useEffect(() => {
    const el = box.current;
    if (el !== null && !el.contains(document.activeElement)) el.focus();
  }, [key]);
  const title = surfaceTitle(entry.meta);
  return (
    <div className="dialog-backdrop" onClick={(e) => e.target === e.currentTarget && dismiss()}>
      <div ref={box} tabIndex={-1} className={`dialog plugin-dialog ${dialogWidth(entry.meta)}`} role="dialog" aria-modal="true"
        aria-labelledby="plugin-dialog-title" data-dialog={key}>
        {dismissable && <button className="dialog-close icon-button" aria-label={s.close} onClick={() => finish(null)}>×</button>}
        <h2 id="plugin-dialog-title">{title}</h2>
        <div className="plugin-from">
          <PluginMark name={metaPluginName(entry)} />
          <span>{metaPluginName(entry)}{waiting > 0 ? s.waiting(waiting) : ""}</span>
        </div>
        <div className="plugin-dialog-body">
          <InterfaceView plugin={entry.plugin} surface={entry.target} tree={entry.tree as Json} handle={handle} />
        </div>
        <div className="dialog-buttons">
          {dialogButtons(entry.meta).map((b, i) => (
            <button key={`${i}:${b.id}`} className={`btn${b.style === "outline" ? "" : ` ${b.style}`}`} onClick={() => finish(b.id)}>{b.label}</button>
          ))}
        </div>
      </div>
    </div>
  );
}

export function PluginDialogs({ send = nativeSend }: { send?: Send }) {
  const queue = dialogQueue(usePluginSurfaces());
  const first = queue[0];
  if (first === undefined) return null;
  return <Dialog key={uiKey(first.plugin, first.target)} entry={first} waiting={queue.length - 1} send={send} />;
}
