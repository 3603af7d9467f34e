// The sound library's part of the main window's background wiring: the library is brought in
// step with the sounds folder at start and again when the window gets the focus or becomes
// visible (at most every 5 s), and every "sounds://progress" event reaches the catalogue's
// download state.
type Listen = (event: string, handler: (payload: unknown) => void) => Promise<() => void>;

export const SYNC_AGAIN_AFTER_MS = 5_000;

export type SoundWiringDeps = {
  listen: Listen;
  sync: () => Promise<void>;
  progress: (id: string, received: unknown, total: unknown) => void;
  now: () => number;
  // The window's focus and visibility; left out where there is no window.
  target?: Pick<Window, "addEventListener" | "removeEventListener"> & { document: Pick<Document, "visibilityState" | "addEventListener" | "removeEventListener"> };
};

export function startSoundWiring(deps: SoundWiringDeps): () => void {
  let live = true;
  let lastStart = deps.now();
  void deps.sync();
  const again = () => {
    if (!live || deps.now() - lastStart < SYNC_AGAIN_AFTER_MS) return;
    lastStart = deps.now();
    void deps.sync();
  };
  const onVisible = () => {
    if (deps.target?.document.visibilityState === "visible") again();
  };
  deps.target?.addEventListener("focus", again);
  deps.target?.document.addEventListener("visibilitychange", onVisible);
  let unlisten: (() => void) | null = null;
  deps.listen("sounds://progress", (p) => {
    const e = p as { id?: unknown; received?: unknown; total?: unknown } | null;
    if (live && typeof e === "object" && e !== null && typeof e.id === "string") deps.progress(e.id, e.received, e.total);
  }).then((end) => (live ? (unlisten = end) : end()), () => undefined);
  return () => {
    live = false;
    unlisten?.();
    deps.target?.removeEventListener("focus", again);
    deps.target?.document.removeEventListener("visibilitychange", onVisible);
  };
}
