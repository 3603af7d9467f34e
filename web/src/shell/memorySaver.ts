// While the window stays hidden for 10 s the frame stops rendering and the native side is asked
// for its low-memory mode; showing the window undoes both.
export const BACKGROUND_AFTER_MS = 10_000;

export type MemorySaverHooks = {
  now(): number;
  setBackground(on: boolean): void;
  lowMemory(low: boolean): void;
};

export type MemorySaver = { visibility(hidden: boolean): void; dispose(): void };

export function createMemorySaver(hooks: MemorySaverHooks): MemorySaver {
  let state: "shown" | "hiding" | "background" = "shown";
  let hidingSince = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const fire = () => {
    timer = undefined;
    if (state !== "hiding") return;
    const elapsed = hooks.now() - hidingSince;
    if (elapsed < 0 || elapsed >= BACKGROUND_AFTER_MS) {
      state = "background";
      hooks.setBackground(true);
      hooks.lowMemory(true);
    } else {
      timer = setTimeout(fire, BACKGROUND_AFTER_MS - elapsed);
    }
  };

  return {
    visibility(hidden) {
      if (hidden && state === "shown") {
        state = "hiding";
        hidingSince = hooks.now();
        timer = setTimeout(fire, BACKGROUND_AFTER_MS);
      } else if (!hidden && state === "hiding") {
        state = "shown";
        clearTimeout(timer);
        timer = undefined;
      } else if (!hidden && state === "background") {
        state = "shown";
        hooks.setBackground(false);
        hooks.lowMemory(false);
      }
    },
    dispose() {
      clearTimeout(timer);
      if (state === "background") hooks.lowMemory(false);
      state = "shown";
    },
  };
}
