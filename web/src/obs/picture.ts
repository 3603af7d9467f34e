// The live picture of the scene on air: a screenshot at once and then every `every` ms while
// active. A turn is skipped while the page is hidden or the previous picture is still on its way,
// so requests never overlap; a failed turn keeps the last picture.
import { useEffect, useState } from "react";
import { obsActions } from "./store";

export const PICTURE_WIDTH = 480;
export const PICTURE_EVERY_MS = 2000;

export function useObsPicture(active: boolean, width: number = PICTURE_WIDTH, every: number = PICTURE_EVERY_MS): string | null {
  const [picture, setPicture] = useState<string | null>(null);
  useEffect(() => {
    if (!active) return;
    let inFlight = false;
    let stopped = false;
    const turn = () => {
      if (inFlight || document.visibilityState === "hidden") return;
      inFlight = true;
      obsActions.screenshot(width).then(
        (p) => { if (!stopped) setPicture(p); },
        () => undefined,
      ).finally(() => { inFlight = false; });
    };
    turn();
    const timer = setInterval(turn, every);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, [active, width, every]);
  return active ? picture : null;
}
