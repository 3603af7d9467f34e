// `nativeApi`: the one object every page uses to reach the native core. The command and event
// methods are generated from the command table; the window, process and opener methods go to the
// shell's own facilities over the same channel.
import { commands, events } from "./api.gen";
import { invoke, listen, windowLabel, type Unlisten } from "./bridge";

const done = (): undefined => undefined;

const windowApi = {
  // The label the shell gave this page's window; known at once, so not a promise.
  label: (): string => windowLabel(),
  minimize: (): Promise<void> => invoke("plugin:window|minimize", {}).then(done),
  toggleMaximize: (): Promise<void> => invoke("plugin:window|toggle_maximize", {}).then(done),
  close: (): Promise<void> => invoke("plugin:window|close", {}).then(done),
  isMaximized: (): Promise<boolean> => invoke("plugin:window|is_maximized", {}).then((v) => v === true),
  onResized: (handler: () => void): Promise<Unlisten> => listen("window://resized", () => handler()),
  setAlwaysOnTop: (value: boolean): Promise<void> =>
    invoke("plugin:window|set_always_on_top", { value }).then(done),
  isAlwaysOnTop: (): Promise<boolean> => invoke("plugin:window|is_always_on_top", {}).then((v) => v === true),
  startDragging: (): Promise<void> => invoke("plugin:window|start_dragging", {}).then(done),
};

export const nativeApi = {
  native: true as const,
  ...commands,
  ...events,
  window: windowApi,
  relaunch: (): Promise<void> => invoke("plugin:process|restart", {}).then(done),
  openExternal: (url: string): Promise<void> => invoke("plugin:opener|open_url", { url }).then(done),
};

export type NativeApi = typeof nativeApi;
export type { Unlisten } from "./bridge";
